#pragma once
// The object list: one checkable row per displayable, and a popup menu of per-object commands.
#include <QTreeWidget>

class AppWindow;
class Displayable;
class QMenu;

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

  Displayable* m_displayable = nullptr;

private:
  friend class QDisplayableListView;
  bool m_lastOn = false;
};

class QDisplayableListView : public QTreeWidget
{
  Q_OBJECT

public:
  QDisplayableListView(AppWindow* receiver, QWidget* parent, const char* name = nullptr,
    Qt::WindowFlags flags = Qt::WindowFlags());
  ~QDisplayableListView() override;

  bool SelectFirstEnabledItem();
  QMenu* PopupMenu() const { return m_popupMenu; }

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
  void onItemChanged(QTreeWidgetItem* item, int column);

private:
  QMenu* m_popupMenu = nullptr;
};
