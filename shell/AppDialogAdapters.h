#pragma once
// Routes the frame-reader dialogs' file choosers and boxes, and the reconstruction's failure
// boxes, through the application's own: the choosers start in the shared default directory and
// move it (QFileDialogEx), and every box goes through DialogSeam so that tests can answer it.
#include "ReaderDialogSeam.h"
#include "ReconstructionReporter.h"

class QWidget;

class AppReaderDialogSeam : public ReaderDialogSeam
{
public:
  QString GetExistingDirectory(QWidget* parent, const QString& caption) override;
  QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& filter) override;
  void Warning(QWidget* parent, const QString& title, const QString& text) override;
};

class AppReconstructionReporter : public ReconstructionReporter
{
public:
  // Boxes get this window as parent (it may be null).
  explicit AppReconstructionReporter(QWidget* parent = nullptr) : m_parent(parent) {}
  void Report(const char* title, const char* text) override;

private:
  QWidget* m_parent;
};

// Installs both while it lives, each only where nobody (a test, another tool) has installed one of
// their own; restores what was there when it goes.
class AppDialogAdapters
{
public:
  explicit AppDialogAdapters(QWidget* parent);
  ~AppDialogAdapters();
  AppDialogAdapters(const AppDialogAdapters&) = delete;
  AppDialogAdapters& operator=(const AppDialogAdapters&) = delete;

  bool OwnsReaderDialogSeam() const { return m_seamInstalled; }
  bool OwnsReporter() const { return m_reporterInstalled; }

private:
  AppReaderDialogSeam m_seam;
  AppReconstructionReporter m_reporter;
  bool m_seamInstalled = false;
  bool m_reporterInstalled = false;
};
