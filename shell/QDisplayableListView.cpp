#include "QDisplayableListView.h"

#include "AppWindow.h"
#include "Displayable.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>

QDisplayableListItem::QDisplayableListItem(QTreeWidget* view, const QString& text)
  : QTreeWidgetItem(view, QStringList(text))
{
  setFlags(flags() | Qt::ItemIsUserCheckable);
  setCheckState(0, Qt::Unchecked);
}

QDisplayableListItem::~QDisplayableListItem() = default;

void QDisplayableListItem::SetDisplayable(Displayable* d)
{
  if (d)
    m_displayable = d;
}

void QDisplayableListItem::SetVisibility(bool on)
{
  if (m_displayable)
    m_displayable->SetVisibility(on);
}

void QDisplayableListItem::stateChange(bool on)
{
  if (m_displayable)
    m_displayable->SetVisibility(on);
  RenderScene();
}

namespace
{
bool selectInSubtree(QTreeWidgetItem* r)
{
  if (!r->isDisabled())
  {
    if (QTreeWidget* view = r->treeWidget())
      view->setCurrentItem(r);
    return true;
  }
  for (int i = 0; i < r->childCount(); ++i)
    if (selectInSubtree(r->child(i)))
      return true;
  return false;
}
}

bool QDisplayableListItem::SelectFirstEnabledFrom(QTreeWidgetItem* r)
{
  if (!r)
    return false;
  if (selectInSubtree(r))
    return true;
  QTreeWidgetItem* parent = r->parent();
  QTreeWidget* view = r->treeWidget();
  const int count = parent ? parent->childCount() : (view ? view->topLevelItemCount() : 0);
  const int index = parent ? parent->indexOfChild(r) : (view ? view->indexOfTopLevelItem(r) : -1);
  if (index < 0)
    return false;
  for (int i = index + 1; i < count; ++i)
    if (selectInSubtree(parent ? parent->child(i) : view->topLevelItem(i)))
      return true;
  return false;
}

QDisplayableListView::QDisplayableListView(
  AppWindow* receiver, QWidget* parent, const char* name, Qt::WindowFlags flags)
  : QTreeWidget(parent)
{
  if (name)
    setObjectName(QString::fromUtf8(name));
  if (flags)
    setWindowFlags(flags);
  m_popupMenu = new QMenu(this);
  if (receiver)
  {
    m_popupMenu->addAction(tr("Rename volume"), receiver, &AppWindow::ChangeVolumeName);
    m_popupMenu->addAction(tr("Save"), receiver, &AppWindow::SaveRuvexVolume);
    m_popupMenu->addAction(tr("Delete"), receiver, &AppWindow::DeleteDisplayable);
    m_popupMenu->addAction(tr("Export 1D Plot Average"), receiver, &AppWindow::Export1DPlotAve);
    m_popupMenu->addAction(tr("Export 1D Plot Maximum"), receiver, &AppWindow::Export1DPlotMax);
  }
  connect(this, &QTreeWidget::itemChanged, this, &QDisplayableListView::onItemChanged);
}

QDisplayableListView::~QDisplayableListView()
{
  delete m_popupMenu;
  m_popupMenu = nullptr;
}

bool QDisplayableListView::SelectFirstEnabledItem()
{
  if (topLevelItemCount() == 0)
    return false;
  return QDisplayableListItem::SelectFirstEnabledFrom(topLevelItem(0));
}

void QDisplayableListView::contextMenuEvent(QContextMenuEvent*)
{
  if (!m_popupMenu)
    return;
  QPoint pos = QCursor::pos();
  QList<QAction*> entries = m_popupMenu->actions();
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
  row->m_lastOn = on;
  row->stateChange(on);
}
