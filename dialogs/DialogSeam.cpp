/*
 * Sends the boxes and dialogs through Exec, which gives them to the installed handler or, without
 * one, runs them modally. The box helpers build a QMessageBox and read the result as the button
 * that was pressed.
 */
#include "DialogSeam.h"

#include <QDialog>

namespace
{
DialogSeam::Handler& handler()
{
  // Built on first use, so a handler can be set even during static initialisation.
  static DialogSeam::Handler h;
  return h;
}

int box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton deflt)
{
  QMessageBox mb(icon, title, text, buttons, parent);
  mb.setDefaultButton(deflt);
  return DialogSeam::Exec(mb);
}
}

int DialogSeam::Exec(QDialog& dialog)
{
  if (handler())
    return handler()(dialog);
  return dialog.exec();
}

void DialogSeam::SetHandler(Handler h)
{
  handler() = std::move(h);
}

void DialogSeam::Warning(QWidget* parent, const QString& title, const QString& text)
{
  box(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void DialogSeam::Critical(QWidget* parent, const QString& title, const QString& text)
{
  box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool DialogSeam::Question(QWidget* parent, const QString& title, const QString& text)
{
  // A result other than Yes, from a handler too, counts as No.
  return box(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No,
           QMessageBox::No) == QMessageBox::Yes;
}
