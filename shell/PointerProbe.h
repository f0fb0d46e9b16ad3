#pragma once
// Asks the window system about the mouse buttons while the program is busy inside a render, when
// Qt delivers no events. A press counts when a button went down after the last RememberButtons
// (called as a render starts), so a drag that started before the render is no press. Only an
// X11 display can be asked; elsewhere nothing is ever pressed.
class QWidget;

namespace PointerProbe
{
// Notes which buttons are down now.
void RememberButtons();
// Whether a button that was up at RememberButtons is down now, with the pointer over the widget.
bool ButtonPressedOver(const QWidget* widget);
}
