/*
 * Builds and tears down what scene objects share: a row in the object list, an assembly for the
 * props and a panel with two sub-panels. For a kind other than TopLevelItem the constructor sets
 * ConstructionFailed and leaves these null, which is why the methods test the pointers they use.
 * Going away takes two steps: Delete first moves the selection off the row while the object is
 * still whole, then the destructor, once the last reference is gone, frees source, row and panel.
 */
#include "Displayable.h"

#include "DisplayHost.h"
#include "QDisplayableListItem.h"

#include <QFrame>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vtkActor.h>
#include <vtkAlgorithm.h>
#include <vtkAssembly.h>
#include <vtkDataObject.h>
#include <vtkImageAlgorithm.h>
#include <vtkPolyDataAlgorithm.h>
#include <vtkProperty.h>

#include <cstring>

namespace
{
QVBoxLayout* topAlignedLayout(QWidget* w)
{
  auto* layout = new QVBoxLayout(w);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

// A sub-panel adds no margin of its own, so an empty one takes no room above the next.
QVBoxLayout* subPanelLayout(QWidget* w)
{
  QVBoxLayout* layout = topAlignedLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}
}

Displayable::Displayable(int kind)
  : Kind(kind)
{
  if (kind != TopLevelItem)
  {
    ConstructionFailed = true;
    return;
  }
  ListItem = new QDisplayableListItem(DisplayHost::Current()->ObjectList());
  Assembly = vtkSmartPointer<vtkAssembly>::New();

  Panel = new QFrame;
  PanelLayout = topAlignedLayout(Panel);
  FirstSubPanel = new QWidget(Panel);
  FirstSubPanelLayout = subPanelLayout(FirstSubPanel);
  PanelLayout->addWidget(FirstSubPanel, 0);
  SecondSubPanel = new QWidget(Panel);
  SecondSubPanelLayout = subPanelLayout(SecondSubPanel);
  PanelLayout->addWidget(SecondSubPanel, 0);

  // Linked last, so that the assembly and the panel exist by the time the row can reach this
  // object.
  ListItem->SetDisplayable(this);
  ListItem->SetVisibility(true);
}

Displayable::~Displayable()
{
  // Source is a raw pointer that stands for one reference, given back here. A derived class that
  // sets it must hand over a reference of its own.
  if (Source)
    Source->Delete();
  delete ListItem;
  ListItem = nullptr;
  if (Panel)
  {
    DisplayHost* host = DisplayHost::Current();
    // The host must not keep a record of a panel that is freed below.
    if (host->ObjectPanel() == Panel)
      host->SetObjectPanel(nullptr);
    Panel->setParent(nullptr);
    Panel->move(0, 0);
    delete Panel;
  }
  delete[] m_nameBuffer;
}

void Displayable::Delete()
{
  if (ListItem)
  {
    // Another object's panel is shown before this one goes, when this one is current. An object
    // that was never current (one whose building failed) leaves the user's current row alone.
    QTreeWidget* list = DisplayHost::Current()->ObjectList();
    const bool current = !list || list->currentItem() == ListItem;
    // Disabled before the search for an enabled row, so that the search cannot settle on this one.
    ListItem->setDisabled(true);
    if (current)
      QDisplayableListItem::SelectFirstEnabledIn(list);
  }
  UnRegister(nullptr);
}

void Displayable::SetVisibility(bool on)
{
  if (Assembly)
    Assembly->SetVisibility(on ? 1 : 0);
  if (Panel)
    Panel->setEnabled(on);
  if (ListItem)
    ListItem->SetOn(on);
}

bool Displayable::IsVisible() const
{
  return ListItem && ListItem->IsOn();
}

const char* Displayable::GetName()
{
  if (!ListItem)
    return nullptr;
  const QByteArray name = ListItem->text(0).toUtf8();
  delete[] m_nameBuffer;
  // The extra byte takes the terminating null that QByteArray keeps behind its data: "abc" needs
  // 4.
  m_nameBuffer = new char[name.size() + 1];
  std::memcpy(m_nameBuffer, name.constData(), name.size() + 1);
  return m_nameBuffer;
}

void Displayable::SetName(const char* name)
{
  if (!name || !ListItem)
    return;
  ListItem->setText(0, QString::fromUtf8(name));
}

int Displayable::SourceIsA(const char* className) const
{
  return Source ? Source->IsA(className) : 0;
}

vtkDataObject* Displayable::GetOutput() const
{
  if (!Source)
    return nullptr;
  // IsA accepts derived classes as well. A source of another class gives null, even if it has an
  // output.
  if (Source->IsA("vtkImageAlgorithm") || Source->IsA("vtkBrukerXMLImageDataReader") ||
    Source->IsA("vtkImageLogarithmicScale") || Source->IsA("vtkPolyDataAlgorithm"))
    return Source->GetOutputDataObject(0);
  return nullptr;
}

void Displayable::ShowOutline(bool on)
{
  if (Outline)
    Outline->SetVisibility(on ? 1 : 0);
}

bool Displayable::GetOutlineVisibility() const
{
  return Outline && Outline->GetVisibility();
}

void Displayable::HighlightOutline()
{
  if (Outline)
    Outline->GetProperty()->SetColor(1.0, 1.0, 1.0);
}

void Displayable::UnhighlightOutline()
{
  if (Outline)
    Outline->GetProperty()->SetColor(0.5, 0.5, 0.5);
}
