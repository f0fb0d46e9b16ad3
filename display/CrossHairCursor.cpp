#include "CrossHairCursor.h"

#include <QCursor>
#include <QGuiApplication>

void CrossHairCursor::Push()
{
  // Without a GUI application there is no cursor to change.
  if (Pushed || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  Pushed = true;
}

void CrossHairCursor::Pop()
{
  if (!Pushed)
    return;
  Pushed = false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::restoreOverrideCursor();
}
