/*
 * Hands the readers' choosers and warnings on to QFileDialogEx and DialogSeam, and the
 * reconstruction's reports to DialogSeam or, off the main thread, to stderr. AppDialogAdapters
 * puts both objects in place when it is made and takes them out again when it is destroyed, with a
 * flag for each that tells whether it was put in.
 */
#include "AppDialogAdapters.h"

#include "DialogSeam.h"
#include "QFileDialogEx.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

QString AppReaderDialogSeam::GetExistingDirectory(QWidget* parent, const QString& caption)
{
  return QFileDialogEx::getExistingDirectory(parent, caption);
}

QString AppReaderDialogSeam::GetOpenFileName(
  QWidget* parent, const QString& caption, const QString& filter)
{
  return QFileDialogEx::getOpenFileName(parent, caption, filter);
}

void AppReaderDialogSeam::Warning(QWidget* parent, const QString& title, const QString& text)
{
  DialogSeam::Warning(parent, title, text);
}

void AppReconstructionReporter::Report(const char* title, const char* text)
{
  QCoreApplication* app = QCoreApplication::instance();
  // Widgets belong to the application's thread; without an application there can be no box either.
  if (!app || QThread::currentThread() != app->thread())
  {
    // No box from a worker thread.
    std::fprintf(stderr, "%s: %s\n", title, text);
    return;
  }
  DialogSeam::Warning(m_parent, QCoreApplication::translate("AppWindow", title),
    QCoreApplication::translate("AppWindow", text));
}

AppDialogAdapters::AppDialogAdapters(QWidget* parent)
  : m_reporter(parent)
{
  // Install(nullptr) puts the built-in one back and tells what was there: only the built-in one
  // is replaced.
  ReaderDialogSeam* seam = ReaderDialogSeam::Install(nullptr);
  // Current() now gives the built-in one, so equality means that nobody had installed another.
  if (seam == ReaderDialogSeam::Current())
  {
    ReaderDialogSeam::Install(&m_seam);
    m_seamInstalled = true;
  }
  else
    ReaderDialogSeam::Install(seam);

  ReconstructionReporter* reporter = ReconstructionReporter::Install(nullptr);
  if (reporter == ReconstructionReporter::Current())
  {
    ReconstructionReporter::Install(&m_reporter);
    m_reporterInstalled = true;
  }
  else
    ReconstructionReporter::Install(reporter);
}

AppDialogAdapters::~AppDialogAdapters()
{
  // One that was installed over ours in the meantime stays.
  if (m_seamInstalled && ReaderDialogSeam::Current() == &m_seam)
    ReaderDialogSeam::Install(nullptr);
  if (m_reporterInstalled && ReconstructionReporter::Current() == &m_reporter)
    ReconstructionReporter::Install(nullptr);
}
