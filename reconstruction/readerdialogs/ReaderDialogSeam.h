// The file choosers and message boxes of the frame-reader dialogs. The default uses Qt's standard
// dialogs; the application installs one that starts in its shared default directory, and tests
// install one that answers without a person.
#ifndef RUVEX_READERDIALOGSEAM_H
#define RUVEX_READERDIALOGSEAM_H

#include <QString>

class QWidget;

class ReaderDialogSeam {
public:
  virtual ~ReaderDialogSeam() = default;
  // The chosen folder, or an empty text when cancelled.
  virtual QString GetExistingDirectory(QWidget *parent, const QString &caption) = 0;
  // The chosen existing file, or an empty text when cancelled. Filters are separated by "\n".
  virtual QString GetOpenFileName(QWidget *parent, const QString &caption,
                                  const QString &filter) = 0;
  // A modal warning box with one OK button.
  virtual void Warning(QWidget *parent, const QString &title, const QString &text) = 0;

  // The seam in use (never null). Install sets a new one (not owned; null restores the default)
  // and returns the previous one.
  static ReaderDialogSeam *Current();
  static ReaderDialogSeam *Install(ReaderDialogSeam *seam);
};

#endif
