/*
 * Holds the one reporter in use for the whole process, starting with a default that shows a box or
 * writes to stderr.
 */
#include "ReconstructionReporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

namespace {

class BoxReporter : public ReconstructionReporter {
public:
  void Report(const char *title, const char *text) override
  {
    QCoreApplication *app = QCoreApplication::instance();
    // Widgets need a QApplication and its thread; a console program or a worker thread gets
    // stderr.
    if (qobject_cast<QApplication *>(app) && QThread::currentThread() == app->thread()) {
      QMessageBox::warning(nullptr, QObject::tr(title), QObject::tr(text), QMessageBox::Ok);
      return;
    }
    std::fprintf(stderr, "%s: %s\n", title, text);
  }
};

BoxReporter defaultReporter;
ReconstructionReporter *current = &defaultReporter;

} // namespace

ReconstructionReporter *ReconstructionReporter::Current() { return current; }

ReconstructionReporter *ReconstructionReporter::Install(ReconstructionReporter *reporter)
{
  ReconstructionReporter *previous = current;
  // Null brings back the default. The pointer is not owned, so a reporter must outlive its
  // installation.
  current = reporter ? reporter : &defaultReporter;
  return previous;
}
