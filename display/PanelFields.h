#pragma once
// Numeric line edits of the settings panels: a number is shown with up to six significant digits,
// and an edit applies when the user leaves the field or presses Return, only if its text was
// edited since it was last set (tabbing through a field changes nothing).
#include <QLineEdit>
#include <QString>

namespace PanelFields
{
inline QString Number(double v)
{
  return QString::number(v, 'g', 6);
}

template <class Receiver, class Slot>
void OnEdited(QLineEdit* field, Receiver* receiver, Slot slot)
{
  QObject::connect(field, &QLineEdit::editingFinished, receiver, [field, receiver, slot] {
    if (!field->isModified())
      return;
    field->setModified(false);
    (receiver->*slot)();
  });
}
}
