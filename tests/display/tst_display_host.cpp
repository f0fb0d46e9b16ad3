// The display against a small host instead of the main window: rows in the host's list,
// visibility, render requests, the shown panel, the first-enabled-row walk on removal, and what a
// new volume takes from the host.
#include "DisplayableImageData.h"
#include "QDisplayableListItem.h"
#include "TestDisplayHost.h"
#include "SmallVolumeFile.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QtTest>

#include <vtkAssembly.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

namespace
{
class SphereDisplayable : public Displayable
{
public:
  vtkTypeMacro(SphereDisplayable, Displayable);
  static SphereDisplayable* New()
  {
    auto* d = new SphereDisplayable;
    d->InitializeObjectBase();
    return d;
  }

protected:
  SphereDisplayable()
    : Displayable(TopLevelItem)
  {
    Source = vtkSphereSource::New();
  }
};

QTreeWidgetItem* current(TestDisplayHost& host)
{
  return host.list.currentItem();
}
}

class TestDisplayHostUse : public QObject
{
  Q_OBJECT

private slots:
  void rowsLiveInTheHostsList();
  void removalWalksToTheFirstEnabledRowAndForgetsItsPanel();
  void withoutAHostNothingIsReached();
  void volumeTakesStyleAndObserversFromTheHost();
};

void TestDisplayHostUse::rowsLiveInTheHostsList()
{
  TestDisplayHost host;
  SphereDisplayable* d = SphereDisplayable::New();
  QCOMPARE(d->ListItem->treeWidget(), &host.list);
  QCOMPARE(host.list.topLevelItemCount(), 1);
  QCOMPARE(d->ListItem->m_displayable, static_cast<Displayable*>(d));
  QVERIFY(d->IsVisible());

  d->SetVisibility(false);
  QVERIFY(!d->ListItem->IsOn());
  QVERIFY(!d->Assembly->GetVisibility());
  QVERIFY(!d->Panel->isEnabled());

  // The row's check box: the object follows it and the host is asked to render.
  host.renders = 0;
  d->ListItem->stateChange(true);
  QVERIFY(d->IsVisible());
  QVERIFY(d->Assembly->GetVisibility());
  QVERIFY(d->Panel->isEnabled());
  QCOMPARE(host.renders, 1);

  d->Delete();
  QCOMPARE(host.list.topLevelItemCount(), 0);
}

void TestDisplayHostUse::removalWalksToTheFirstEnabledRowAndForgetsItsPanel()
{
  TestDisplayHost host;
  SphereDisplayable* d[3];
  for (auto*& e : d)
    e = SphereDisplayable::New();
  d[0]->ListItem->setDisabled(true);

  // The shown panel goes with its object; the first enabled row becomes current.
  host.list.setCurrentItem(d[1]->ListItem);
  host.SetObjectPanel(d[1]->Panel);
  d[1]->Delete();
  QCOMPARE(host.list.topLevelItemCount(), 2);
  QVERIFY(!host.panel);
  QCOMPARE(current(host), static_cast<QTreeWidgetItem*>(d[2]->ListItem));

  // Another object's removal leaves the shown panel alone.
  host.SetObjectPanel(d[2]->Panel);
  d[0]->ListItem->setDisabled(false);
  d[0]->Delete();
  QCOMPARE(host.panel, static_cast<QWidget*>(d[2]->Panel));
  QCOMPARE(current(host), static_cast<QTreeWidgetItem*>(d[2]->ListItem));

  // The last one: no enabled row is left, and nothing is made current.
  d[2]->Delete();
  QCOMPARE(host.list.topLevelItemCount(), 0);
  QVERIFY(!host.panel);
  QVERIFY(!QDisplayableListItem::SelectFirstEnabledIn(&host.list));
  QVERIFY(!QDisplayableListItem::SelectFirstEnabledIn(nullptr));
}

void TestDisplayHostUse::withoutAHostNothingIsReached()
{
  DisplayHost* builtIn = DisplayHost::Current();
  {
    TestDisplayHost host;
    QCOMPARE(DisplayHost::Current(), static_cast<DisplayHost*>(&host));
  }
  QCOMPARE(DisplayHost::Current(), builtIn);
  QVERIFY(!builtIn->Renderer() && !builtIn->Camera() && !builtIn->ObjectList());
  QCOMPARE(builtIn->ViewingStyle(), int(DisplayableImageData::ThreeDView));
  QCOMPARE(builtIn->HardwareAccelerationType(), int(DisplayableImageData::GraphicsCardTexture));

  // A displayable made with no host has a row of its own, in no list.
  SphereDisplayable* d = SphereDisplayable::New();
  QVERIFY(d->ListItem && !d->ListItem->treeWidget());
  d->SetName("alone");
  QCOMPARE(QByteArray(d->GetName()), QByteArray("alone"));
  d->ListItem->stateChange(false);
  QVERIFY(!d->Assembly->GetVisibility());
  d->Delete();
}

void TestDisplayHostUse::volumeTakesStyleAndObserversFromTheHost()
{
  const QString dir = qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath());
  const QString name = dir + "/small.ruv";
  QVERIFY(WriteSmallVolumeFile(name, [](int i) { return static_cast<unsigned short>(i % 97); }));

  // No window: the CPU mapper stands in.
  DisplayableImageData::SetTextureSupportProbe([](vtkRenderWindow*, vtkVolumeProperty*) { return false; });
  TestDisplayHost host;
  host.acceleration = DisplayableImageData::SoftwareRayCast;
  host.Camera()->ParallelProjectionOff();
  DisplayableImageData* d = DisplayableImageData::NewFromSource(name.toLocal8Bit().constData(),
    DisplayableImageData::VolumeFile);
  DisplayableImageData::SetTextureSupportProbe({});
  QVERIFY(d);
  QCOMPARE(d->ListItem->treeWidget(), &host.list);
  QCOMPARE(d->ViewingStyle, int(DisplayableImageData::ThreeDView));
  QCOMPARE(d->HardwareAccelerationType, int(DisplayableImageData::SoftwareRayCast));
  // The reader reported to the host's commands while it read.
  QVERIFY(host.Starts() >= 1);
  QCOMPARE(host.Ends(), host.Starts());
  QVERIFY(host.Progresses() >= 1);
  // Its viewing style was set up on the host's camera.
  QVERIFY(host.Camera()->GetParallelProjection());
  QVERIFY(host.cameraResets >= 1);
  d->Delete();
  QCOMPARE(host.list.topLevelItemCount(), 0);
}

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  TestDisplayHostUse test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_display_host.moc"
