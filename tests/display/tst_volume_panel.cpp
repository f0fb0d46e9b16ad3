// The volume panel bound to a small volume of a known triclinic lattice, with a test host: what
// binding shows, the viewing styles and their group boxes, the sphere's centre, snapping the
// slicing planes and the planes' reports, the 2-theta field, the reciprocal-axis fields and the
// direct cell.

#include "DisplayableImageData.h"
#include "DisplayableImageDataGUI.h"
#include "FrameSimulator.h"
#include "ReciprocalGeometry.h"
#include "SmallVolumeFile.h"
#include "SourceGeometry.h"
#include "TestDisplayHost.h"
#include "TransferFuncEditor.h"
#include "vtkBoxWidgetEx.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"

#include <QDir>
#include <QFocusEvent>
#include <QTest>
#include <QVBoxLayout>

#include <vtkCamera.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkVolume.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace
{
// Reciprocal axes in 1/Angstrom; the volume file holds them in world units (times radius 40,
// wavelength 0.71073 and spacing 1), with 11 digits.
constexpr double Factor = 40 * 0.71073;
const double Stars[3][3] = { { 0.123456789, 0.0031, -0.0072 }, { 0.021, 0.0987654321, 0.0052 },
  { 0.0088, -0.014, 0.0911 } };

struct Deleter
{
  void operator()(DisplayableImageData* d) const { d->Delete(); }
};
using Volume = std::unique_ptr<DisplayableImageData, Deleter>;

double dot(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const double a[3], const double b[3], double n[3])
{
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
}

void world(const double star[3], double w[3])
{
  for (int i = 0; i < 3; ++i)
    w[i] = star[i] * Factor;
}

// The axes in world units as the volume read them from its file.
void worldAxes(DisplayableImageData* d, double w[3][3])
{
  double* axes[3];
  double radius = 0, waveLength = 0;
  QVERIFY(SourceGeometry::Get(d->Source, axes, radius, waveLength));
  for (int i = 0; i < 3; ++i)
    std::copy(axes[i], axes[i] + 3, w[i]);
}

bool near(double x, double y, double tolerance = 1e-9)
{
  return std::fabs(x - y) <= tolerance * std::max(1.0, std::fabs(y));
}

// The file keeps the wavelength in single precision: 1/Angstrom values come back to 1e-7.
bool nearStar(double x, double y)
{
  return near(x, y, 1e-6);
}

// Whether the plane widget's plane contains point p (within a small part of its size).
bool planeContains(vtkImagePlaneWidgetEx* p, const double point[3])
{
  double o[3], n[3], d[3];
  p->GetOrigin(o);
  p->GetNormal(n);
  for (int i = 0; i < 3; ++i)
    d[i] = point[i] - o[i];
  return std::fabs(dot(n, d)) < 1e-6 * (1 + std::sqrt(dot(d, d)));
}

bool parallel(const double a[3], const double b[3])
{
  double c[3];
  cross(a, b, c);
  return std::sqrt(dot(c, c)) < 1e-9 * std::sqrt(dot(a, a) * dot(b, b));
}

// The user leaves a field (as Tab or a click elsewhere would).
void leave(QLineEdit* f)
{
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(f, &out);
}

// The user replaces a field's text and presses Return.
void type(QLineEdit* f, const QString& text)
{
  f->selectAll();
  QTest::keyClick(f, Qt::Key_Delete);
  QTest::keyClicks(f, text);
  QTest::keyClick(f, Qt::Key_Return);
}
}

class VolumePanelTest : public QObject
{
  Q_OBJECT

  std::unique_ptr<TestDisplayHost> host;
  QString file, zeroFile;

  Volume open(const QString& name, int style = 0)
  {
    host->viewingStyle = style;
    DisplayableImageData::SetTextureSupportProbe([](vtkRenderWindow*, vtkVolumeProperty*) { return false; });
    Volume d(DisplayableImageData::NewFromSource(QFile::encodeName(name).constData(),
      DisplayableImageData::VolumeFile));
    DisplayableImageData::SetTextureSupportProbe({});
    return d;
  }

private slots:
  void initTestCase()
  {
    const QString dir = qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath());
    double axes[3][3], zero[3][3] = {};
    for (int i = 0; i < 3; ++i)
      world(Stars[i], axes[i]);
    file = dir + "/triclinic.ruv";
    zeroFile = dir + "/no_axes.ruv";
    auto value = [](int i) { return static_cast<unsigned short>(i % 50); };
    QVERIFY(WriteSmallVolumeFile(file, value, axes));
    QVERIFY(WriteSmallVolumeFile(zeroFile, value, zero));
  }

  void init() { host = std::make_unique<TestDisplayHost>(); }
  void cleanup() { host.reset(); }

  void bindingFillsThePanelAboveTheEditor()
  {
    Volume d = open(file);
    QVERIFY(d);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    QVERIFY(p && p->ImageData == d.get());
    QCOMPARE(d->SecondSubPanelLayout->indexOf(p), 0);
    QCOMPARE(d->SecondSubPanelLayout->indexOf(d->TransferFunctionEditor), 1);

    QVERIFY(!p->outlineCB->isChecked());
    QCOMPARE(p->viewingStyleCB->currentIndex(), 0);
    QVERIFY(p->threeDViewGB->isEnabled() && !p->SphereViewGB->isEnabled() && !p->SliceViewGB->isEnabled());
    QVERIFY(p->radioButton2->isChecked() && !p->radioButton1->isChecked());
    QCOMPARE(p->centerH->text() + p->centerK->text() + p->centerL->text(), QString("000"));
    QCOMPARE(p->spinBox1->value(), 100);
    QCOMPARE(d->SphereWidget->GetPhiResolution(), 100);
    QCOMPARE(d->SphereWidget->GetThetaResolution(), 200);
    QCOMPARE(p->twoThetaDSB->value(), std::round(d->SphereWidget->GetTwoTheta() * 100) / 100);
    QVERIFY(!p->VOI_CB->isChecked() && !p->alignVOIPB->isEnabled() && !p->reloadPB->isEnabled());
    // The axis fields, with six digits; the volume's axes keep theirs.
    QCOMPARE(p->aStar1->text(), QString("0.123457"));
    QCOMPARE(p->bStar2->text(), QString("0.0987654"));
    QCOMPARE(p->cStar3->text(), QString("0.0911"));
    QVERIFY(nearStar(p->StarVectors[0][0], Stars[0][0]));
    QCOMPARE(p->StarVectors[0][0], d->GetStarVector(0)[0]);
    QVERIFY(p->abc_Values->text().count(',') == 2 && !p->abc_Values->text().contains("n/a"));
    // Filling the fields changed nothing in the volume.
    QCOMPARE(d->ViewingStyle, 0);
    QCOMPARE(d->HardwareAccelerationType, 1);
  }

  void stylesEnableTheirGroupBoxes_data()
  {
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("threeD");
    QTest::addColumn<bool>("sphere");
    QTest::addColumn<bool>("slice");
    QTest::newRow("3D View") << 0 << true << false << false;
    QTest::newRow("Sphere View") << 1 << false << true << false;
    QTest::newRow("Slice View") << 2 << false << false << true;
    QTest::newRow("Pole Figure") << 3 << false << true << false;
    QTest::newRow("1D Plot Average") << 4 << false << false << false;
    QTest::newRow("1D Plot Maximum") << 5 << false << false << false;
  }
  void stylesEnableTheirGroupBoxes()
  {
    QFETCH(int, style);
    QFETCH(bool, threeD);
    QFETCH(bool, sphere);
    QFETCH(bool, slice);
    auto check = [&](DisplayableImageDataGUI* p) {
      QCOMPARE(p->threeDViewGB->isEnabled(), threeD);
      QCOMPARE(p->SphereViewGB->isEnabled(), sphere);
      QCOMPARE(p->SliceViewGB->isEnabled(), slice);
    };
    // Chosen in the combo box of a volume opened in the 3D view...
    {
      Volume d = open(file);
      QVERIFY(d);
      DisplayableImageDataGUI* p = d->ImageDataGUI;
      const int renders = host->renders;
      p->viewingStyleCB->setCurrentIndex(style);
      QVERIFY(QMetaObject::invokeMethod(p->viewingStyleCB, "activated", Q_ARG(int, style)));
      check(p);
      QCOMPARE(d->ViewingStyle, style);
      QVERIFY(host->renders > renders);
    }
    // ...and a volume opened in that style from the configuration.
    Volume d = open(file, style);
    QVERIFY(d);
    check(d->ImageDataGUI);
    QCOMPARE(d->ImageDataGUI->viewingStyleCB->currentIndex(), style);
  }

  void poleFigureIsShownButCannotBeChosen()
  {
    Volume d = open(file, DisplayableImageData::PoleFigureView);
    QVERIFY(d);
    QComboBox* cb = d->ImageDataGUI->viewingStyleCB;
    QCOMPARE(cb->currentText(), QString("Pole Figure"));
    QCOMPARE(cb->count(), 6);

    // The keyboard steps over it, from either side; the other items can be chosen.
    Volume e = open(file);
    cb = e->ImageDataGUI->viewingStyleCB;
    cb->setCurrentIndex(2);
    QTest::keyClick(cb, Qt::Key_Down);
    QCOMPARE(cb->currentIndex(), 4);
    QCOMPARE(e->ViewingStyle, 4);
    QTest::keyClick(cb, Qt::Key_Up);
    QCOMPARE(cb->currentIndex(), 2);
    QCOMPARE(e->ViewingStyle, 2);
  }

  void renderingPathAndBoxOfInterest()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    // Only the button that goes on reaches the volume (one render for the switch).
    const int renders = host->renders;
    p->radioButton1->setChecked(true);
    QCOMPARE(host->renders, renders + 1);
    QCOMPARE(d->HardwareAccelerationType, 0);
    QVERIFY(d->Volume->GetMapper() == d->RayCastMapper);
    p->radioButton2->setChecked(true);
    QCOMPARE(d->HardwareAccelerationType, 1);
    QVERIFY(d->Volume->GetMapper() == d->TextureMapper);

    p->VOI_CB->setChecked(true);
    QVERIFY(d->ShowVOI && p->alignVOIPB->isEnabled() && p->reloadPB->isEnabled());
    p->VOI_CB->setChecked(false);
    QVERIFY(!d->ShowVOI && !p->alignVOIPB->isEnabled() && !p->reloadPB->isEnabled());

    p->outlineCB->setChecked(true);
    QVERIFY(d->GetOutlineVisibility());
  }

  void aligningTheBoxTurnsItToTheScreen()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    vtkCamera* camera = host->Camera();
    camera->Azimuth(30);
    camera->Elevation(20);
    camera->Roll(10);
    camera->OrthogonalizeViewUp();
    // A box moved off the volume's centre keeps its centre.
    vtkNew<vtkTransform> moved;
    moved->Translate(-1, 0.25, 1);
    moved->RotateZ(15);
    d->VOIBox->SetTransform(moved);
    vtkNew<vtkPolyData> box;
    d->VOIBox->GetPolyData(box);
    double c0[3], c1[3];
    box->GetPoint(14, c0);
    const int renders = host->renders;
    p->AlignVOI();
    vtkNew<vtkPolyData> after;
    d->VOIBox->GetPolyData(after);
    after->GetPoint(14, c1);
    for (int i = 0; i < 3; ++i)
      QVERIFY(near(c1[i], c0[i]));
    QVERIFY(near(c1[0], -1) && near(c1[1], 0.25) && near(c1[2], 1));
    // Its edges run along the screen's axes: right, up and the view direction.
    vtkMatrix4x4* view = camera->GetViewTransformMatrix();
    const int edges[3][2] = { { 0, 1 }, { 0, 3 }, { 0, 4 } };
    for (int e = 0; e < 3; ++e)
    {
      double p0[3], p1[3], edge[3], axis[3];
      after->GetPoint(edges[e][0], p0);
      after->GetPoint(edges[e][1], p1);
      for (int i = 0; i < 3; ++i)
      {
        edge[i] = p1[i] - p0[i];
        axis[i] = view->GetElement(e, i);
      }
      QVERIFY2(parallel(edge, axis), qPrintable(QString("edge %1").arg(e)));
    }
    // The volume is clipped to the box and the scene renders.
    QVERIFY(host->renders > renders);
  }

  void sphereCentreIsGivenInHKL()
  {
    Volume d = open(file, DisplayableImageData::SphereView);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    type(p->centerH, "1");
    type(p->centerK, "1");
    type(p->centerL, "1");
    double c[3], want[3] = { 0, 0, 0 }, w[3][3];
    worldAxes(d.get(), w);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        want[k] += w[i][k];
    d->SphereWidget->GetCenter(c);
    for (int k = 0; k < 3; ++k)
      QVERIFY2(near(c[k], want[k]), qPrintable(QString::number(c[k])));
    // -2, 0.5, text: 2 c* back and half an a*... and text counts as 0.
    type(p->centerH, "0.5");
    type(p->centerK, "x");
    type(p->centerL, "-2");
    d->SphereWidget->GetCenter(c);
    for (int k = 0; k < 3; ++k)
      QVERIFY(near(c[k], 0.5 * w[0][k] - 2 * w[2][k]));

    // The sphere goes back to the radius its widget keeps for it, 1e-5 for none.
    d->SphereWidget->SetRadius(7);
    p->ResetSphereRadius();
    QCOMPARE(d->SphereWidget->GetRadius(), d->SphereWidget->GetSphereRadius());
    d->SphereWidget->SetSphereRadius(0);
    d->SphereWidget->SetRadius(3);
    p->ResetSphereRadius();
    QCOMPARE(d->SphereWidget->GetRadius(), 1e-5);

    p->ChangeSphereResolution(150);
    QCOMPARE(d->SphereWidget->GetPhiResolution(), 150);
    QCOMPARE(d->SphereWidget->GetThetaResolution(), 300);
  }

  void snappingPlanesFromThePanel()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    double w[3][3], n[3], bc[3], ac[3];
    worldAxes(d.get(), w);
    const double *a = w[0], *b = w[1], *c = w[2];
    const double origin[3] = { 0, 0, 0 };
    vtkImagePlaneWidgetEx* plane0 = d->SlicingPlanes[0];
    p->viewingStyleCB->setCurrentIndex(DisplayableImageData::SliceView);
    p->SetViewingStyle(DisplayableImageData::SliceView);

    // Plane 1 with its defaults: the plane of b* and c* through the origin.
    p->PlaneGB1->setChecked(true);
    QVERIFY(p->Frame1->isEnabled());
    plane0->GetNormal(n);
    cross(b, c, bc);
    QVERIFY(parallel(n, bc));
    QVERIFY(planeContains(plane0, origin) && planeContains(plane0, b) && planeContains(plane0, c));
    // H = 1: through a*, still parallel to b* and c*.
    p->HValueSB1->setValue(1);
    QVERIFY(planeContains(plane0, a));
    plane0->GetNormal(n);
    QVERIFY(parallel(n, bc));

    // Unchecked: back to its own orientation and middle slice.
    p->PlaneGB1->setChecked(false);
    QVERIFY(!p->Frame1->isEnabled());
    QCOMPARE(plane0->GetPlaneOrientation(), 0);
    QCOMPARE(plane0->GetSliceIndex(), d->Dimensions[0] / 2);

    // Plane 2: (1, 2, Infinity) passes through a* and 2 b* and is parallel to c*.
    p->PlaneGB2->setChecked(true);
    p->HInfinityCB2->setChecked(false);
    QVERIFY(p->HValueSB2->isEnabled());
    p->HValueSB2->setValue(1);
    p->KValueSB2->setValue(2);
    vtkImagePlaneWidgetEx* plane1 = d->SlicingPlanes[1];
    const double twoB[3] = { 2 * b[0], 2 * b[1], 2 * b[2] };
    QVERIFY(planeContains(plane1, a) && planeContains(plane1, twoB));
    plane1->GetNormal(n);
    QVERIFY(std::fabs(dot(n, c)) < 1e-9 * std::sqrt(dot(c, c)));
    // Checking an Infinity box disables its value box and snaps with that axis parallel.
    p->KInfinityCB2->setChecked(true);
    QVERIFY(!p->KValueSB2->isEnabled());
    plane1->GetNormal(n);
    cross(b, c, ac); // now parallel to b* and c*
    QVERIFY(parallel(n, ac) && planeContains(plane1, a));
  }

  void planeReportsFillTheFieldsWithoutSnapping()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    p->SetViewingStyle(DisplayableImageData::SliceView);
    p->PlaneGB1->setChecked(true);
    vtkImagePlaneWidgetEx* plane0 = d->SlicingPlanes[0];
    double before[3], normalBefore[3];
    plane0->GetOrigin(before);
    plane0->GetNormal(normalBefore);
    const int renders = host->renders;

    // The plane, pushed elsewhere by the user, reports where it now meets the axes.
    vtkImagePlaneWidgetEx::Intercepts r{ 0, { 2.5, ReciprocalGeometry::ParallelIntercept, 0.75 } };
    plane0->InvokeEvent(vtkImagePlaneWidgetEx::InterceptsEvent, &r);
    QVERIFY(!p->HInfinityCB1->isChecked() && p->HValueSB1->isEnabled());
    QCOMPARE(p->HValueSB1->value(), 2.5);
    QVERIFY(p->KInfinityCB1->isChecked() && !p->KValueSB1->isEnabled());
    // A finite intercept on an axis shown as Infinity unchecks it.
    QVERIFY(!p->LInfinityCB1->isChecked() && p->LValueSB1->isEnabled());
    QCOMPARE(p->LValueSB1->value(), 0.75);
    // The report did not snap the plane (nor render).
    double after[3], normalAfter[3];
    plane0->GetOrigin(after);
    plane0->GetNormal(normalAfter);
    for (int i = 0; i < 3; ++i)
    {
      QCOMPARE(after[i], before[i]);
      QCOMPARE(normalAfter[i], normalBefore[i]);
    }
    QCOMPARE(host->renders, renders);

    // The next snap uses what the fields show: through 2.5 a* and 0.75 c*, parallel to b*.
    p->AdjustSlicing1();
    double w[3][3], a[3], c[3], n[3];
    worldAxes(d.get(), w);
    const double* b = w[1];
    std::copy(w[0], w[0] + 3, a);
    std::copy(w[2], w[2] + 3, c);
    for (int i = 0; i < 3; ++i)
    {
      a[i] *= 2.5;
      c[i] *= 0.75;
    }
    plane0->GetNormal(n);
    QVERIFY(planeContains(plane0, a) && planeContains(plane0, c));
    QVERIFY(std::fabs(dot(n, b)) < 1e-9 * std::sqrt(dot(b, b)));

    // Reports for a plane whose box is unchecked, or of no plane, change nothing.
    vtkImagePlaneWidgetEx::Intercepts other{ 1, { 3, 3, 3 } };
    d->SlicingPlanes[1]->InvokeEvent(vtkImagePlaneWidgetEx::InterceptsEvent, &other);
    QVERIFY(p->HInfinityCB2->isChecked() && p->KValueSB2->value() == 0);
    const double t[3] = { 1, 1, 1 };
    p->UpdateSlicingPlaneFields(3, t);
    p->UpdateSlicingPlaneFields(-1, t);
  }

  void twoThetaFollowsTheSphereWithinItsRange()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    double t = 23.456;
    d->SphereWidget->InvokeEvent(vtkImageSphereWidget::TwoThetaEvent, &t);
    QCOMPARE(p->twoThetaDSB->value(), 23.46);
    QCOMPARE(d->TwoTheta, 23.46);
    p->SetTwoThetaValue(250);
    QCOMPARE(p->twoThetaDSB->value(), 180.0);
    p->SetTwoThetaValue(-30);
    QCOMPARE(p->twoThetaDSB->value(), 0.0);
    QCOMPARE(d->TwoTheta, 0.0);
    p->ThicknessDSB->setValue(2.5);
    QCOMPARE(d->Thickness, 2.5);
    p->znegativeRB->setChecked(true);
    QVERIFY(!d->ZPositiveHemisphere);
  }

  void axisFieldsApplyOnlyWhatTheUserEdited()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    double before[3];
    std::copy(d->GetStarVector(0), d->GetStarVector(0) + 3, before);
    const int renders = host->renders;

    // Tabbing through the fields keeps every digit.
    for (QLineEdit* f : { p->aStar1, p->aStar2, p->aStar3, p->bStar1, p->cStar3 })
      leave(f);
    const double* now = d->GetStarVector(0);
    for (int k = 0; k < 3; ++k)
      QCOMPARE(now[k], before[k]);
    QCOMPARE(host->renders, renders);
    QVERIFY(p->axisMessage_Label->text().isEmpty());

    // A decimal comma is no number: the field shows its value again and says why.
    type(p->aStar1, "0,05");
    QCOMPARE(p->aStar1->text(), QString("0.123457"));
    QVERIFY(p->axisMessage_Label->text().contains("0,05"));
    QCOMPARE(d->GetStarVector(0)[0], before[0]);
    leave(p->aStar1);
    QCOMPARE(d->GetStarVector(0)[0], before[0]);

    // A number goes to the volume and its widgets, once.
    type(p->aStar1, "0.05");
    QVERIFY(std::fabs(d->GetStarVector(0)[0] - 0.05) < 1e-12);
    double w[3][3];
    worldAxes(d.get(), w);
    QCOMPARE(d->SphereWidget->AxesMatrix[0][0], w[0][0]);
    QVERIFY(p->axisMessage_Label->text().isEmpty());
    const int afterReturn = host->renders;
    leave(p->aStar1);
    QCOMPARE(host->renders, afterReturn);
    QCOMPARE(d->GetStarVector(1)[1], p->StarVectors[1][1]);
  }

  // Return confirms a typed axis at once, and once: the cell line and the volume's axis follow it
  // before the field is left, and Qt's editingFinished after Return and on leaving adds nothing.
  void returnAppliesATypedAxisOnce()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    const QString cell = p->abc_Values->text();
    p->cStar3->selectAll();
    QTest::keyClicks(p->cStar3, "0.2");
    QCOMPARE(p->abc_Values->text(), cell);
    const int renders = host->renders;
    emit p->cStar3->returnPressed();
    QCOMPARE(d->GetStarVector(2)[2], 0.2);
    QVERIFY(p->abc_Values->text() != cell);
    QCOMPARE(host->renders, renders + 1);
    emit p->cStar3->editingFinished();
    leave(p->cStar3);
    QCOMPARE(host->renders, renders + 1);
  }

  void numbersAreReadInTheCLocale_data()
  {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "0.05" << true << 0.05;
    QTest::newRow("blanks") << "  -1.5e-3 " << true << -1.5e-3;
    QTest::newRow("plus") << "+2" << true << 2.0;
    QTest::newRow("comma") << "0,05" << false << 0.0;
    QTest::newRow("two signs") << "+-2" << false << 0.0;
    QTest::newRow("trailing text") << "0.05x" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("overflow") << "1e400" << false << 0.0;
  }
  void numbersAreReadInTheCLocale()
  {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    double v = 0;
    QCOMPARE(DisplayableImageDataGUI::ParseNumber(text, v), ok);
    if (ok)
      QCOMPARE(v, value);
  }

  void directCellFollowsTheAxes_data()
  {
    QTest::addColumn<QVector<double>>("axes");
    QTest::addColumn<QString>("abc");
    QTest::addColumn<QString>("angles");
    QTest::addColumn<bool>("leftHanded");
    auto crystal = [](double a, double b, double c, double al, double be, double ga) {
      sim::Crystal x = sim::Crystal::FromCell(a, b, c, al, be, ga);
      x.Rotate({ 1, 2, 3 }, 25);
      QVector<double> v;
      for (int i = 0; i < 3; ++i)
        v << x.Star(i).x << x.Star(i).y << x.Star(i).z;
      return v;
    };
    QTest::newRow("orthogonal") << QVector<double>{ 0.1, 0, 0, 0, 0.125, 0, 0, 0, 0.2 } << "10, 8, 5"
                                << ", 90, 90, 90" << false;
    QTest::newRow("hexagonal") << QVector<double>{ 0.1, 0, 0, 0.05, 0.08660254037844387, 0, 0, 0, 0.05 }
                               << "11.547, 11.547, 20" << ", 90, 90, 120" << false;
    QTest::newRow("monoclinic") << crystal(7.5, 12, 14.25, 90, 104.5, 90) << "7.5, 12, 14.25"
                                << ", 90, 104.5, 90" << false;
    QTest::newRow("left-handed") << QVector<double>{ 0.1, 0, 0, 0, 0.1, 0, 0, 0, -0.1 } << "10, 10, 10"
                                 << ", 90, 90, 90" << true;
    QTest::newRow("coplanar") << QVector<double>{ 0.1, 0, 0, 0, 0.1, 0, 0.1, 0.1, 0 } << "n/a" << ""
                              << false;
  }
  void directCellFollowsTheAxes()
  {
    QFETCH(QVector<double>, axes);
    QFETCH(QString, abc);
    QFETCH(QString, angles);
    QFETCH(bool, leftHanded);
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    double old[3][3];
    for (int a = 0; a < 3; ++a)
      std::copy(d->GetStarVector(a), d->GetStarVector(a) + 3, old[a]);
    QLineEdit* const fields[9] = { p->aStar1, p->aStar2, p->aStar3, p->bStar1, p->bStar2, p->bStar3,
      p->cStar1, p->cStar2, p->cStar3 };
    for (int i = 0; i < 9; ++i)
      type(fields[i], QString::number(axes[i], 'g', 17));
    QCOMPARE(p->abc_Values->text(), abc);
    QCOMPARE(p->alphaBetaGamma_Values->text(), angles);
    QCOMPARE(p->cellVolume_Values->text().contains("left-handed"), leftHanded);
    if (abc == "n/a")
    {
      // The volume keeps the last axes that described a cell, and the user is told.
      QVERIFY(p->axisMessage_Label->text().contains("keeps its axes"));
      QVERIFY(!p->cellVolume_Values->text().contains("nan"));
      QVERIFY(nearStar(d->GetStarVector(2)[2], Stars[2][2]));
    }
    else
      for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 3; ++k)
          QVERIFY(std::fabs(d->GetStarVector(a)[k] - axes[3 * a + k]) < 1e-12);
  }

  void axesTypedIntoAVolumeWithoutThemArriveTogether()
  {
    Volume d = open(zeroFile);
    QVERIFY(d);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    QCOMPARE(p->abc_Values->text(), QString("n/a"));
    QCOMPARE(p->aStar1->text(), QString("0"));
    type(p->aStar1, "0.1");
    type(p->bStar2, "0.1");
    // Still no cell: nothing reaches the volume yet.
    QCOMPARE(d->GetStarVector(0)[0], 0.0);
    QVERIFY(!d->SphereWidget->HasReciprocalAxes());
    type(p->cStar3, "0.2");
    QCOMPARE(p->abc_Values->text(), QString("10, 10, 5"));
    QVERIFY(std::fabs(d->GetStarVector(0)[0] - 0.1) < 1e-12);
    QVERIFY(std::fabs(d->GetStarVector(1)[1] - 0.1) < 1e-12);
    QVERIFY(std::fabs(d->GetStarVector(2)[2] - 0.2) < 1e-12);
    QVERIFY(d->SphereWidget->HasReciprocalAxes());
  }

  void starAxesFollowTheirBox()
  {
    Volume d = open(file);
    DisplayableImageDataGUI* p = d->ImageDataGUI;
    p->abcStarAxesVisibilityCB->setChecked(!d->GetStarAxesVisibility());
    QCOMPARE(d->GetStarAxesVisibility(), p->abcStarAxesVisibilityCB->isChecked());
    p->abcStarAxesVisibilityCB->toggle();
    QCOMPARE(d->GetStarAxesVisibility(), p->abcStarAxesVisibilityCB->isChecked());
  }

  void slotsWithoutAVolumeDoNothing()
  {
    DisplayableImageDataGUI p;
    p.SetDisplayableImageData(nullptr);
    p.AdjustSlicing1();
    p.AlignVOI();
    p.ReloadVOI();
    p.PlaneGB2->setChecked(true);
    type(p.aStar1, "0.1");
    QCOMPARE(p.abc_Values->text(), QString("n/a"));
    QCOMPARE(host->renders, 0);
  }
};

QTEST_MAIN(VolumePanelTest)
#include "tst_volume_panel.moc"
