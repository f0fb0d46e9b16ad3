/*
 * Sends the reader dialogs' folder, file and warning boxes through one replaceable object. Current
 * returns the Qt-backed default until Install puts another in its place.
 */
#include "ReaderDialogSeam.h"

#include "DialogSeam.h"

#include <QFileDialog>

namespace {

class QtDialogs : public ReaderDialogSeam {
public:
  QString GetExistingDirectory(QWidget *parent, const QString &caption) override
  {
    return QFileDialog::getExistingDirectory(parent, caption);
  }
  QString GetOpenFileName(QWidget *parent, const QString &caption, const QString &filter) override
  {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
  }
  void Warning(QWidget *parent, const QString &title, const QString &text) override
  {
    DialogSeam::Warning(parent, title, text);
  }
};

QtDialogs defaultSeam;
ReaderDialogSeam *current = &defaultSeam;

} // namespace

ReaderDialogSeam *ReaderDialogSeam::Current() { return current; }

// The seam is not owned: it must outlive its installation. Passing the returned pointer back
// restores the former one; null restores the default.
ReaderDialogSeam *ReaderDialogSeam::Install(ReaderDialogSeam *seam)
{
  ReaderDialogSeam *previous = current;
  current = seam ? seam : &defaultSeam;
  return previous;
}
