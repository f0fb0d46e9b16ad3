/*
 * A tree widget that passes user actions on: popup entries call slots of the receiving window, and
 * check box changes reach the row's stateChange. Each row's m_lastOn holds the last state acted
 * on, which is how a real toggle is told from other item changes.
 */
#include "QDisplayableListView.h"

#include "AppWindow.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>

QDisplayableListView::QDisplayableListView(
  AppWindow* receiver, QWidget* parent, const char* name, Qt::WindowFlags flags)
  : QTreeWidget(parent)
{
  if (name)
    setObjectName(QString::fromUtf8(name));
  if (flags)
    setWindowFlags(flags);
  m_popupMenu = new QMenu(this);
  // Without a receiver the menu exists but stays empty, which contextMenuEvent allows for.
  if (receiver)
  {
    // Named so that the window can enable them by the current object.
    m_popupMenu->addAction(tr("Rename volume"), receiver, &AppWindow::ChangeVolumeName)
      ->setObjectName("popupRename");
    m_popupMenu->addAction(tr("Save"), receiver, &AppWindow::SaveRuvexVolume)
      ->setObjectName("popupSave");
    m_popupMenu->addAction(tr("Delete"), receiver, &AppWindow::DeleteDisplayable)
      ->setObjectName("popupDelete");
    m_popupMenu->addAction(tr("Export 1D Plot Average"), receiver, &AppWindow::Export1DPlotAve)
      ->setObjectName("popupExportAverage");
    m_popupMenu->addAction(tr("Export 1D Plot Maximum"), receiver, &AppWindow::Export1DPlotMax)
      ->setObjectName("popupExportMaximum");
  }
  connect(this, &QTreeWidget::itemChanged, this, &QDisplayableListView::onItemChanged);
}

QDisplayableListView::~QDisplayableListView()
{
  // The menu is also a child of this widget; deleting it here takes it off the parent's list, so
  // it is not deleted twice.
  delete m_popupMenu;
  m_popupMenu = nullptr;
}

bool QDisplayableListView::SelectFirstEnabledItem()
{
  return QDisplayableListItem::SelectFirstEnabledIn(this);
}

void QDisplayableListView::contextMenuEvent(QContextMenuEvent*)
{
  if (!m_popupMenu)
    return;
  QPoint pos = QCursor::pos();
  QList<QAction*> entries = m_popupMenu->actions();
  // Passing the first action makes the menu open with that entry at the cursor.
  m_popupMenu->exec(pos, entries.isEmpty() ? nullptr : entries.first());
}

void QDisplayableListView::onItemChanged(QTreeWidgetItem* item, int column)
{
  // itemChanged also reports text edits: only a change of the check state counts.
  auto* row = dynamic_cast<QDisplayableListItem*>(item);
  if (!row || column != 0)
    return;
  const bool on = row->IsOn();
  if (on == row->m_lastOn)
    return;
  // Stored before the call, so an itemChanged raised from within stateChange with the same check
  // state stops at the comparison above.
  row->m_lastOn = on;
  row->stateChange(on);
}
