#pragma once
// A row of the object list bound to one displayable: its check box shows and hides the object.
#include <QTreeWidgetItem>

class Displayable;
class QTreeWidget;

class QDisplayableListItem : public QTreeWidgetItem
{
public:
  explicit QDisplayableListItem(QTreeWidget* view, const QString& text = QString());
  ~QDisplayableListItem() override;

  void SetDisplayable(Displayable* d);
  Displayable* GetDisplayable() const { return m_displayable; }
  void SetVisibility(bool on);
  bool IsOn() const { return checkState(0) == Qt::Checked; }
  void SetOn(bool on) { setCheckState(0, on ? Qt::Checked : Qt::Unchecked); }

  // Called whenever the check state changes: shows or hides the object, then renders.
  virtual void stateChange(bool on);
  // Makes the first enabled row current, in pre-order from r: r, the rows below it, then the
  // rows after it. Returns false (and changes nothing) when none is enabled.
  static bool SelectFirstEnabledFrom(QTreeWidgetItem* r);
  // The same from the list's first row; false for an empty list or none.
  static bool SelectFirstEnabledIn(QTreeWidget* view);

  Displayable* m_displayable = nullptr;

private:
  // The list view reports check-state changes only, through m_lastOn.
  friend class QDisplayableListView;
  bool m_lastOn = false;
};
