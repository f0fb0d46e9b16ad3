#include "PointerProbe.h"

#include <QGuiApplication>
#include <QRect>
#include <QWidget>

#include <memory>

// Xlib's macros (Bool, None, Status) stay below every Qt and VTK header.
#include <X11/Xlib.h>

namespace
{
struct DisplayCloser
{
  void operator()(Display* d) const { XCloseDisplay(d); }
};

Display* display()
{
  // A connection of its own: Qt's is read by Qt's event thread.
  static std::unique_ptr<Display, DisplayCloser> connection;
  static bool tried = false;
  if (!tried)
  {
    tried = true;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
      connection.reset(XOpenDisplay(nullptr));
  }
  return connection.get();
}
}

bool PointerProbe::ButtonDownOver(const QWidget* widget)
{
  if (!widget || !widget->isVisible())
    return false;
  Display* d = display();
  if (!d)
    return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &mask))
    return false;
  if (!(mask & (Button1Mask | Button2Mask | Button3Mask)))
    return false;
  const qreal ratio = widget->devicePixelRatioF();
  const QRect area(widget->mapToGlobal(QPoint(0, 0)) * ratio, widget->size() * ratio);
  return area.contains(rootX, rootY);
}
