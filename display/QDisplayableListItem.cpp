/*
 * Binds a checkable tree row to a displayable and finds a row to select. A new check state goes to
 * the displayable first and is then rendered, whereas SetVisibility passes the state on without
 * rendering. The selection search tries a row's subtree in pre-order, then the subtrees of its
 * later siblings, and stops at the first enabled row.
 */
#include "QDisplayableListItem.h"

#include "Displayable.h"
#include "DisplayHost.h"

#include <QTreeWidget>

QDisplayableListItem::QDisplayableListItem(QTreeWidget* view, const QString& text)
  : QTreeWidgetItem(view, QStringList(text))
{
  setFlags(flags() | Qt::ItemIsUserCheckable);
  setCheckState(0, Qt::Unchecked);
}

QDisplayableListItem::~QDisplayableListItem() = default;

void QDisplayableListItem::SetDisplayable(Displayable* d)
{
  // A null argument keeps the earlier binding, so a row cannot be unbound through here.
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
  DisplayHost::Current()->Render();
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
  // A top-level row has no parent, so its siblings come from the view. With neither, the index
  // stays -1 and the search ends.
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

bool QDisplayableListItem::SelectFirstEnabledIn(QTreeWidget* view)
{
  if (!view || view->topLevelItemCount() == 0)
    return false;
  return SelectFirstEnabledFrom(view->topLevelItem(0));
}
