#pragma once
// The object list: one checkable row per displayable, and a popup menu of per-object commands.
#include "QDisplayableListItem.h"

#include <QTreeWidget>

class AppWindow;
class QMenu;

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
