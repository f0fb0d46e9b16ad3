/*
 * Wraps the file and folder dialogs around one static default directory. Each public dialog call
 * goes through choose, which starts in that directory and asks either the installed chooser or Qt;
 * a non-empty answer then moves the directory on.
 */
#include "QFileDialogEx.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString QFileDialogEx::s_defaultDirectory = QDir(QDir::homePath()).absolutePath();

namespace
{
QFileDialogEx::Chooser& chooser()
{
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised.
  static QFileDialogEx::Chooser c;
  return c;
}

QString choose(QFileDialogEx::Kind kind, QWidget* parent, const QString& caption,
  const QString& filter)
{
  const QString start = QFileDialogEx::GetDefaultDirectory();
  if (chooser())
    return chooser()(kind, parent, caption, start, filter);
  switch (kind)
  {
    case QFileDialogEx::Kind::Open:
      return QFileDialog::getOpenFileName(parent, caption, start, filter);
    case QFileDialogEx::Kind::Save:
      return QFileDialog::getSaveFileName(parent, caption, start, filter);
    case QFileDialogEx::Kind::Directory:
      return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
  }
  return QString();
}
}

void QFileDialogEx::SetChooser(Chooser c)
{
  // An empty function brings Qt's own dialogs back.
  chooser() = std::move(c);
}

QString QFileDialogEx::getOpenFileName(QWidget* parent, const QString& caption, const QString& filter)
{
  QString name = choose(Kind::Open, parent, caption, filter);
  // Empty means cancelled and leaves the directory alone. Choosing "/data/run1/a.ruv" makes it
  // "/data/run1". If SetDefaultDirectory refuses the folder, the name is still returned and the
  // old default stays.
  if (!name.isEmpty())
    SetDefaultDirectory(QFileInfo(name).absolutePath());
  return name;
}

QString QFileDialogEx::getSaveFileName(QWidget* parent, const QString& caption, const QString& filter)
{
  QString name = choose(Kind::Save, parent, caption, filter);
  if (!name.isEmpty())
    SetDefaultDirectory(QFileInfo(name).absolutePath());
  return name;
}

QString QFileDialogEx::getExistingDirectory(QWidget* parent, const QString& caption)
{
  QString dir = choose(Kind::Directory, parent, caption, QString());
  // Here the chosen folder itself becomes the default, not its parent.
  if (!dir.isEmpty())
    SetDefaultDirectory(QDir(dir).absolutePath());
  return dir;
}

QString QFileDialogEx::GetDefaultDirectory()
{
  return s_defaultDirectory;
}

bool QFileDialogEx::IsAcceptableDirectory(const QString& dir)
{
  return !dir.isEmpty() && !dir.contains(QLatin1Char('\n')) && !dir.contains(QLatin1Char('\r'));
}

bool QFileDialogEx::SetDefaultDirectory(const QString& dir)
{
  if (!IsAcceptableDirectory(dir))
    return false;
  s_defaultDirectory = dir;
  return true;
}
