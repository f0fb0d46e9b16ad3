#pragma once
// Asks the window system whether a mouse button is held down over a widget right now. It answers
// while the program is busy inside a render, when Qt delivers no events. Only an X11 display can
// be asked; elsewhere the answer is false.
class QWidget;

namespace PointerProbe
{
bool ButtonDownOver(const QWidget* widget);
}
