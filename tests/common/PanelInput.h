#pragma once
// What a user does to a panel's widgets: typing into a field and pressing Return, choosing a combo
// box item, leaving a field untouched.
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

inline void typeInto(QLineEdit* field, const QString& text)
{
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

inline void choose(QComboBox* box, int index)
{
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Focus passes through the field without a key pressed.
inline void tabThrough(QLineEdit* field)
{
  emit field->editingFinished();
}
