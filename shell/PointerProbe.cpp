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

namespace
{
const unsigned int Buttons = Button1Mask | Button2Mask | Button3Mask;
unsigned int s_remembered = 0;

// The buttons down now and the pointer's place on the screen; false when it cannot be asked.
bool query(unsigned int& buttons, int& x, int& y)
{
  Display* d = display();
  if (!d)
    return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask))
    return false;
  buttons = mask & Buttons;
  return true;
}
}

void PointerProbe::RememberButtons()
{
  int x, y;
  unsigned int buttons = 0;
  s_remembered = query(buttons, x, y) ? buttons : 0;
}

bool PointerProbe::ButtonPressedOver(const QWidget* widget)
{
  if (!widget || !widget->isVisible())
    return false;
  int x = 0, y = 0;
  unsigned int buttons = 0;
  if (!query(buttons, x, y) || !(buttons & ~s_remembered))
    return false;
  const qreal ratio = widget->devicePixelRatioF();
  const QRect area(widget->mapToGlobal(QPoint(0, 0)) * ratio, widget->size() * ratio);
  return area.contains(x, y);
}
