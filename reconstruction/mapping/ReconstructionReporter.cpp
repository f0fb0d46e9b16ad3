/*
 * Sends user-visible failures to one process-wide reporter, which Install can swap. The default
 * reporter shows a translated warning box or, where that cannot be done, writes the untranslated
 * text to stderr.
 */
#include "ReconstructionReporter.h"

#include "DialogSeam.h"

#include <QApplication>
#include <QThread>
#include <cstdio>

namespace {

class BoxReporter : public ReconstructionReporter {
public:
  void Report(const char *title, const char *text) override
  {
    QCoreApplication *app = QCoreApplication::instance();
    // Widgets need a QApplication, not just a QCoreApplication, and must be used on its thread.
    if (qobject_cast<QApplication *>(app) && QThread::currentThread() == app->thread()) {
      DialogSeam::Warning(nullptr, QObject::tr(title), QObject::tr(text));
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
  current = reporter ? reporter : &defaultReporter;
  return previous;
}
