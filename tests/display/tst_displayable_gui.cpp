// Scene objects in the window: their row, visibility, panel, outline, and how they leave.
#include "AppWindow.h"
#include "DialogSeam.h"
#include "DisplayHost.h"
#include "Displayable.h"
#include "QDisplayableListView.h"
#include "QFileDialogEx.h"
#include "RuvexMain.h"
#include "Scene.h"
#include "StateWait.h"

#include <QApplication>
#include <QFrame>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <vtkActor.h>
#include <vtkAssembly.h>
#include <vtkCallbackCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkOutlineFilter.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkPropCollection.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <memory>
#include <set>

namespace
{
// Addresses of the test objects now alive. Tests look a deleted object up here by its address
// alone, without touching its memory.
std::set<const void*> g_live;
// Counts objects destroyed while the scene still listed them; cleanup expects it to stay 0.
int g_listedAtDeath = 0;

// The smallest real displayable: a sphere source, its outline, and a panel with a text field.
class TestDisplayable : public Displayable
{
public:
  vtkTypeMacro(TestDisplayable, Displayable);
  static TestDisplayable* New() { return Make(TopLevelItem); }
  // Does by hand what the VTK New macro does, since the constructor needs an argument:
  // InitializeObjectBase has to follow the allocation so that VTK's bookkeeping of objects
  // balances on deletion.
  static TestDisplayable* Make(int kind)
  {
    auto* d = new TestDisplayable(kind);
    d->InitializeObjectBase();
    return d;
  }
  // Stays null when construction fails. Otherwise the panel that is its Qt parent deletes it, so
  // it must not be used after the object is gone.
  QLineEdit* Field = nullptr;

protected:
  explicit TestDisplayable(int kind)
    : Displayable(kind)
  {
    // Registered before the early return, so objects whose construction failed are tracked as well
    // and the destructor's erase has a match.
    g_live.insert(this);
    // A failed base has no assembly and no panel, so the steps below would go through null
    // pointers.
    if (ConstructionFailed)
      return;
    vtkSphereSource* sphere = vtkSphereSource::New();
    sphere->SetRadius(10);
    Source = sphere;
    vtkOutlineFilter* outline = vtkOutlineFilter::New();
    outline->SetInputConnection(sphere->GetOutputPort());
    vtkPolyDataMapper* mapper = vtkPolyDataMapper::New();
    mapper->SetInputConnection(outline->GetOutputPort());
    Outline = vtkSmartPointer<vtkActor>::New();
    Outline->SetMapper(mapper);
    // The actor holds its own reference to the mapper, and the mapper's input connection keeps the
    // outline filter alive, so the references from New can be dropped here.
    mapper->Delete();
    outline->Delete();
    Assembly->AddPart(Outline);
    Field = new QLineEdit(SecondSubPanel);
    SecondSubPanelLayout->addWidget(Field);
  }
  ~TestDisplayable() override
  {
    // Objects can die while the window closes or after it, when the window or its scene may
    // already be null.
    if (theAppWindow && theAppWindow->m_scene)
    {
      const auto& listed = theAppWindow->m_scene->m_displayables;
      // Being found here means that the scene would be left with a pointer to a destroyed object.
      if (std::find(listed.begin(), listed.end(), this) != listed.end())
        ++g_listedAtDeath;
    }
    g_live.erase(this);
  }
};

double outlineGrey(Displayable* d)
{
  // Reading red is enough to tell the two greys apart: 1.0 when highlighted, 0.5 when not.
  return d->Outline->GetProperty()->GetColor()[0];
}
}

// One window serves all the tests, which Qt Test runs in the order of their declaration.
// initTestCase builds the window once, and cleanup empties the scene after each test so that the
// next one starts without rows.
class TestDisplayableInWindow : public QObject
{
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanup();
  void failedConstructionBuildsNothing();
  void rowNameSourceAndType();
  void visibilityFollowsTheCheckBox();
  void panelsMoveBetweenObjectsAndLeaveWithThem();
  void rename();
  void windowClosesWithThreeListed(); // ends the window: last

private:
  int renders();
  int coloured(int x0, int y0, int x1, int y1);

  // Declared before the window so that it is destroyed after it: the directory still exists while
  // the window closes.
  std::unique_ptr<QTemporaryDir> m_home;
  std::unique_ptr<AppWindow> m_window;
  // Raised by the observer that initTestCase puts on the renderer, and read through renders().
  int m_renderCount = 0;
};

void TestDisplayableInWindow::initTestCase()
{
  m_home = std::make_unique<QTemporaryDir>();
  // Set before the window is built, so that whatever it looks up under HOME lands in the temporary
  // directory.
  qputenv("HOME", QFile::encodeName(m_home->path()));
  // The rename test relies on this: the name its dialog proposes is the last part of this path.
  QFileDialogEx::SetDefaultDirectory(m_home->path());
  m_window = std::make_unique<AppWindow>(nullptr);
  m_window->show();
  // Pixel checks need a window that is really shown and a render window that is ready, and both
  // can come some time after show().
  QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), StateWaitMs));
  QVERIFY(QTest::qWaitFor(
    [&] { return m_window->m_scene->m_renderWindow->GetReadyForRendering(); }, StateWaitMs));
  // The window is the display's host.
  DisplayHost* host = DisplayHost::Current();
  QCOMPARE(host->ObjectList(), static_cast<QTreeWidget*>(m_window->m_listView));
  QCOMPARE(host->Renderer(), m_window->m_scene->m_renderer);
  QCOMPARE(host->RegionCommand(), m_window->m_regionCommand);
  QCOMPARE(host->DialogParent(), static_cast<QWidget*>(m_window.get()));
  vtkCallbackCommand* counter = vtkCallbackCommand::New();
  // The callback is a plain function pointer and cannot capture, so the counter reaches it as
  // client data. The address stays valid because the test object outlives the window.
  counter->SetClientData(&m_renderCount);
  counter->SetCallback([](vtkObject*, unsigned long, void* n, void*) { ++*static_cast<int*>(n); });
  m_window->m_scene->m_renderer->AddObserver(vtkCommand::StartEvent, counter);
  // The renderer keeps its own reference to the command.
  counter->Delete();
}

void TestDisplayableInWindow::cleanup()
{
  // The handler of rename refers to that function's local variables, which are gone by now, so it
  // must be dropped before another dialog opens.
  DialogSeam::SetHandler({});
  QCOMPARE(g_listedAtDeath, 0);
  // what a failed test left behind does not spill into the next one
  if (m_window)
    while (!m_window->m_scene->m_displayables.empty())
      m_window->m_scene->RemoveDisplayable(m_window->m_scene->m_displayables.front());
}

// Reading resets the count. A test therefore calls it once to discard earlier renders, acts, and
// calls it again for the renders of that action alone.
int TestDisplayableInWindow::renders()
{
  const int n = m_renderCount;
  m_renderCount = 0;
  return n;
}

// Non-black pixels of the 3D view in a region given as fractions of 100 (lower-left origin).
int TestDisplayableInWindow::coloured(int x0, int y0, int x1, int y1)
{
  vtkWindowToImageFilter* grab = m_window->m_scene->m_windowToImage;
  // This render is counted too, which is why renders() is called again after a pixel check.
  m_window->m_scene->Render();
  // The filter cannot see that the window's contents changed; without this, Update could hand back
  // the previous image.
  grab->Modified();
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  int d[3];
  image->GetDimensions(d);
  int n = 0;
  // Bounds are percentages in integer arithmetic: on an image 640 wide, 22 starts at column 140.
  // The upper bound is exclusive, so 100 ends at the last pixel.
  for (int y = d[1] * y0 / 100; y < d[1] * y1 / 100; ++y)
    for (int x = d[0] * x0 / 100; x < d[0] * x1 / 100; ++x)
    {
      auto* p = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
      // The channels add up to at most 765; the threshold of 60 ignores pixels that are nearly
      // black.
      if (p[0] + p[1] + p[2] > 60)
        ++n;
    }
  return n;
}

void TestDisplayableInWindow::failedConstructionBuildsNothing()
{
  const int rows = m_window->m_listView->topLevelItemCount();
  // Kind 0 is not a kind the base class accepts, so it sets ConstructionFailed.
  TestDisplayable* d = TestDisplayable::Make(0);
  QVERIFY(d->ConstructionFailed);
  QVERIFY(!d->ListItem && !d->Panel && !d->Assembly && !d->Source);
  QVERIFY(!d->GetName());
  QVERIFY(!d->IsVisible());
  // From here to GetOutput each call has to cope with the missing row, panel, assembly and source.
  d->SetName("x");
  d->ShowOutline(true);
  d->HighlightOutline();
  d->SetVisibility(true);
  QVERIFY(!d->GetOutlineVisibility());
  QCOMPARE(d->SourceIsA("vtkObject"), 0);
  QVERIFY(!d->GetOutput());
  d->Delete();
  // The pointer is dangling here and serves only as a key.
  QVERIFY(!g_live.count(d));
  QCOMPARE(m_window->m_listView->topLevelItemCount(), rows);
}

void TestDisplayableInWindow::rowNameSourceAndType()
{
  TestDisplayable* d = TestDisplayable::New();
  QVERIFY(!d->ConstructionFailed);
  QCOMPARE(d->ListItem->treeWidget(), static_cast<QTreeWidget*>(m_window->m_listView));
  QVERIFY(!d->ListItem->parent()); // a top-level row
  QCOMPARE(d->ListItem->m_displayable, static_cast<Displayable*>(d));
  QVERIFY(d->IsVisible());
  QVERIFY(d->Panel->isEnabled());
  // The panel has no parent yet because the object was not added to the scene, and adding is what
  // puts it into the tab.
  QVERIFY(!d->Panel->parentWidget());

  // The Greek letter checks that names pass through the row's text as UTF-8 in both directions.
  d->SetName("Probe α 1");
  QCOMPARE(d->ListItem->text(0), QString::fromUtf8("Probe α 1"));
  QCOMPARE(QByteArray(d->GetName()), QByteArray("Probe α 1"));
  // A null name is ignored and the old one stays.
  d->SetName(nullptr);
  QCOMPARE(QByteArray(d->GetName()), QByteArray("Probe α 1"));

  // The question goes to the source's class, not the displayable's: vtkSphereSource derives from
  // vtkPolyDataAlgorithm.
  QCOMPARE(d->SourceIsA("vtkPolyDataAlgorithm"), 1);
  QCOMPARE(d->SourceIsA("vtkImageAlgorithm"), 0);
  QVERIFY(vtkPolyData::SafeDownCast(d->GetOutput()));
  QVERIFY(d->IsA("Displayable") && d->IsA("vtkObject"));
  QCOMPARE(QByteArray(Displayable::GetRevision()), QByteArray("Displayable $Revision: 1.13 $"));

  d->ShowOutline(false);
  QVERIFY(!d->GetOutlineVisibility());
  d->ShowOutline(true);
  QVERIFY(d->GetOutlineVisibility());
  d->HighlightOutline();
  QCOMPARE(outlineGrey(d), 1.0);
  d->UnhighlightOutline();
  QCOMPARE(outlineGrey(d), 0.5);

  // never listed: deleting it leaves the list as it was
  d->Delete();
  QVERIFY(!g_live.count(d));
  QCOMPARE(m_window->m_listView->topLevelItemCount(), 0);
}

void TestDisplayableInWindow::visibilityFollowsTheCheckBox()
{
  Scene* scene = m_window->m_scene;
  TestDisplayable* d = TestDisplayable::New();
  scene->AddDisplayable(d);
  scene->ResetCamera();
  QVERIFY(coloured(22, 0, 100, 100) > 0); // the outline is on screen
  // Throws away the renders of adding the object, resetting the camera and grabbing the image.
  renders();

  d->SetVisibility(false);
  QVERIFY(!d->Assembly->GetVisibility());
  QVERIFY(!d->ListItem->IsOn());
  QVERIFY(!d->Panel->isEnabled());
  // Exactly one: hiding the object also unticks its box, and that change must not cause a second
  // render.
  QCOMPARE(renders(), 1);
  QCOMPARE(coloured(22, 0, 100, 100), 0);

  // the user ticks the box
  renders();
  // Changes the item itself, as a click would, so the object has to follow its row instead of the
  // other way round.
  d->ListItem->setCheckState(0, Qt::Checked);
  QVERIFY(d->Assembly->GetVisibility());
  QVERIFY(d->Panel->isEnabled());
  QVERIFY(d->IsVisible());
  QCOMPARE(renders(), 1);
  QVERIFY(coloured(22, 0, 100, 100) > 0);

  // editing the name is no change of the check box
  renders();
  // Text and check state are both data of the same item, so a handler that reacted to any item
  // change would render here.
  d->SetName("renamed");
  QCOMPARE(renders(), 0);

  // Deletes the object of the current row, which adding made this one.
  m_window->DeleteDisplayable();
  QVERIFY(!g_live.count(d));
}

void TestDisplayableInWindow::panelsMoveBetweenObjectsAndLeaveWithThem()
{
  Scene* scene = m_window->m_scene;
  QTabWidget* tabs = m_window->m_tabWidget;
  QScrollArea* objectView = m_window->m_objectView;
  QDisplayableListView* list = m_window->m_listView;
  QVERIFY(!tabs->isTabEnabled(1));
  // The scene has props of its own, so later counts are compared with this number.
  const int props = scene->m_renderer->GetViewProps()->GetNumberOfItems();

  TestDisplayable* d[3];
  // A QPointer becomes null when its widget is deleted, which tells a panel that was merely taken
  // out of the tab from one that is gone.
  QPointer<QWidget> panel[3];
  for (int i = 0; i < 3; ++i)
  {
    d[i] = TestDisplayable::New();
    d[i]->SetName(QByteArray::number(i).constData());
    panel[i] = d[i]->Panel;
    // Adding is expected to do everything checked below: enable the tab, make the new row current,
    // show its panel and highlight its outline while the earlier ones turn grey.
    scene->AddDisplayable(d[i]);
    QVERIFY(tabs->isTabEnabled(1));
    QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(d[i]->ListItem));
    QCOMPARE(m_window->m_objectPanel, panel[i].data());
    QCOMPARE(objectView->widget(), panel[i].data());
    QVERIFY(panel[i]->minimumWidth() >= 380);
    // The empty first sub-panel leaves no band above the object's own widgets.
    panel[i]->layout()->activate();
    // The field may start no lower than the top margin plus one spacing. The layout is activated
    // first because Qt otherwise computes positions later.
    QVERIFY(d[i]->Field->mapTo(panel[i], QPoint(0, 0)).y() <=
      d[i]->PanelLayout->contentsMargins().top() + d[i]->PanelLayout->spacing());
    QCOMPARE(outlineGrey(d[i]), 1.0);
    for (int j = 0; j < i; ++j)
    {
      QCOMPARE(outlineGrey(d[j]), 0.5);
      QVERIFY(panel[j]); // taken out of the tab, not deleted
      QVERIFY(!panel[j]->parentWidget());
    }
  }
  QCOMPARE(scene->m_renderer->GetViewProps()->GetNumberOfItems(), props + 3);

  // Back and forth: the same panel object returns, with what was typed into it.
  d[2]->Field->setText("kept");
  list->setCurrentItem(d[0]->ListItem);
  QCOMPARE(objectView->widget(), panel[0].data());
  QCOMPARE(outlineGrey(d[0]), 1.0);
  QCOMPARE(outlineGrey(d[2]), 0.5);
  list->setCurrentItem(d[2]->ListItem);
  QCOMPARE(objectView->widget(), panel[2].data());
  QCOMPARE(d[2]->Field->text(), QString("kept"));

  // Deleting the current object makes the first remaining row current, and shows its panel
  // before the deleted one's goes.
  list->setCurrentItem(d[1]->ListItem);
  // The middle object is deleted so that both a row before it and one after it remain; the first
  // row must be chosen.
  m_window->DeleteDisplayable();
  QVERIFY(!g_live.count(d[1]));
  QVERIFY(!panel[1]);
  QCOMPARE(list->currentItem(), static_cast<QTreeWidgetItem*>(d[0]->ListItem));
  QCOMPARE(objectView->widget(), panel[0].data());
  QCOMPARE(m_window->m_objectPanel, panel[0].data());
  QCOMPARE(int(scene->m_displayables.size()), 2);
  QCOMPARE(scene->m_renderer->GetViewProps()->GetNumberOfItems(), props + 2);

  // Removing an object that is not current leaves the shown panel alone.
  scene->RemoveDisplayable(d[2]);
  QVERIFY(!panel[2]);
  QCOMPARE(objectView->widget(), panel[0].data());
  // The object is already destroyed, so the scene must search its list for the address before
  // using it.
  scene->RemoveDisplayable(d[2]); // no longer listed: nothing happens

  // The last one: the list is empty, the tab disabled, the scene empty.
  m_window->DeleteDisplayable();
  QVERIFY(!panel[0]);
  QCOMPARE(list->topLevelItemCount(), 0);
  QVERIFY(!tabs->isTabEnabled(1));
  QVERIFY(!m_window->m_objectPanel);
  QVERIFY(!objectView->widget());
  QCOMPARE(coloured(30, 30, 100, 100), 0);
  QVERIFY(g_live.empty());

  // A new object brings the tab back with its panel.
  TestDisplayable* e = TestDisplayable::New();
  scene->AddDisplayable(e);
  QVERIFY(tabs->isTabEnabled(1));
  QCOMPARE(objectView->widget(), static_cast<QWidget*>(e->Panel));
  m_window->DeleteDisplayable();
  // Adding null must leave the list empty.
  scene->AddDisplayable(nullptr);
  QVERIFY(scene->m_displayables.empty());
}

void TestDisplayableInWindow::rename()
{
  QString title, label, initial;
  QString answer;
  bool accept = true;
  int asked = 0;
  // The handler answers dialogs in place of a user. It captures by reference, so changing accept
  // or answer between calls decides the next reply, and the texts it saw can be checked
  // afterwards.
  DialogSeam::SetHandler([&](QDialog& dialog) {
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    // Any other dialog gets 0, which is the value of Rejected.
    if (!input)
      return 0;
    ++asked;
    title = input->windowTitle();
    label = input->labelText();
    initial = input->textValue();
    // A null answer keeps the proposed text, while an empty one is not null and clears the field.
    // The last two cases below depend on that difference.
    if (!answer.isNull())
      input->setTextValue(answer);
    return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
  });

  m_window->ChangeVolumeName(); // no row: nothing is asked
  QCOMPARE(asked, 0);

  TestDisplayable* d = TestDisplayable::New();
  d->SetName("old");
  m_window->m_scene->AddDisplayable(d);
  answer = "Lysozyme 2";
  m_window->ChangeVolumeName();
  QCOMPARE(title, QString("Rename volume"));
  QCOMPARE(label, QString("New name:"));
  // The dialog proposes the directory's name and not the object's present name, "old".
  QCOMPARE(initial, QDir(m_home->path()).dirName());
  QCOMPARE(QByteArray(d->GetName()), QByteArray("Lysozyme 2"));

  accept = false;
  answer = "ignored";
  m_window->ChangeVolumeName();
  QCOMPARE(QByteArray(d->GetName()), QByteArray("Lysozyme 2"));

  accept = true;
  // Accepting an empty text must not wipe the name.
  answer = "";
  m_window->ChangeVolumeName();
  QCOMPARE(QByteArray(d->GetName()), QByteArray("Lysozyme 2"));

  answer = QString(); // initial text unchanged
  m_window->ChangeVolumeName();
  QCOMPARE(QString::fromUtf8(d->GetName()), QDir(m_home->path()).dirName());
  m_window->DeleteDisplayable();
}

void TestDisplayableInWindow::windowClosesWithThreeListed()
{
  for (int i = 0; i < 3; ++i)
    m_window->m_scene->AddDisplayable(TestDisplayable::New());
  // A row in the middle is current, so its panel is in the tab while everything is taken down.
  m_window->m_listView->setCurrentItem(m_window->m_listView->topLevelItem(1));
  QCOMPARE(int(g_live.size()), 3);
  // Closing the window has to destroy the listed objects too; nothing else in the test deletes
  // them.
  m_window.reset();
  QVERIFY(g_live.empty());
  // Checked here as well as in cleanup: each object must have left the scene's list before its
  // destructor ran.
  QCOMPARE(g_listedAtDeath, 0);
  QVERIFY(!theAppWindow);
  // A host is still returned after the window is gone, but it has no list and no renderer.
  QVERIFY(!DisplayHost::Current()->ObjectList() && !DisplayHost::Current()->Renderer());
}

int main(int argc, char** argv)
{
  RuvexPrepareSurfaceFormat();
  QApplication app(argc, argv);
  RuvexUseCNumbers();
  TestDisplayableInWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_displayable_gui.moc"
