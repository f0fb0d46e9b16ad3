// The probing widgets on their own, in a window of their own, driven by synthetic mouse events:
// the 2-theta sphere, the volume-of-interest box and the slicing plane with their read-outs.

#include "ReciprocalGeometry.h"
#include "vtkBoxWidgetEx.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QtTest>

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkProbeFilter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkTransform.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// The volume: 21 voxels a side, spacing 10, centred on the reciprocal origin; every voxel holds
// its own value 1 + i + 21 j + 441 k.
constexpr int N = 21;
constexpr double Step = 10.0;
constexpr double Origin = -100.0;
constexpr int Size = 300; // window pixels; one pixel is one world unit in the views below

int voxelValue(int i, int j, int k)
{
  return 1 + i + N * j + N * N * k;
}

vtkSmartPointer<vtkImageData> makeVolume()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetExtent(0, N - 1, 0, N - 1, 0, N - 1);
  image->SetOrigin(Origin, Origin, Origin);
  image->SetSpacing(Step, Step, Step);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* s = static_cast<unsigned short*>(image->GetScalarPointer());
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        s[(k * N + j) * N + i] = static_cast<unsigned short>(voxelValue(i, j, k));
  return image;
}

// The value of the voxel whose centre is nearest to p, or -1 outside the volume.
int valueNear(const double p[3])
{
  int idx[3];
  for (int a = 0; a < 3; ++a)
  {
    idx[a] = static_cast<int>(std::floor((p[a] - Origin) / Step + 0.5));
    if (idx[a] < 0 || idx[a] >= N)
      return -1;
  }
  return voxelValue(idx[0], idx[1], idx[2]);
}

// The numbers of an "[h,k,l] = [h, k, l]" read-out; false when the text has none.
bool hklOf(const QString& text, double hkl[3])
{
  static const QRegularExpression re(
    R"(^\[h,k,l\] = \[(-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\])");
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch())
    return false;
  for (int i = 0; i < 3; ++i)
    hkl[i] = m.captured(i + 1).toDouble();
  return true;
}

const double Unit[3][3] = { { 100, 0, 0 }, { 0, 100, 0 }, { 0, 0, 100 } };
const double Tri[3][3] = { { 300.0, 10.0, -20.0 }, { 60.0, 280.0, 15.0 }, { 25.0, -40.0, 260.0 } };

// `text` drawn alone in a read-out's text style, white on black.
vtkSmartPointer<vtkImageData> drawReadout(vtkTextProperty* style, const char* text)
{
  vtkNew<vtkRenderer> r;
  vtkNew<vtkRenderWindow> w;
  w->OffScreenRenderingOn();
  w->SetSize(80, 60);
  w->AddRenderer(r);
  vtkNew<vtkTextActor> a;
  a->SetTextScaleModeToNone();
  a->GetTextProperty()->ShallowCopy(style);
  a->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  a->GetPositionCoordinate()->SetValue(0.2, 0.2);
  a->SetInput(text);
  r->AddActor2D(a);
  w->Render();
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(w);
  grab->ShouldRerenderOff();
  grab->Update();
  auto picture = vtkSmartPointer<vtkImageData>::New();
  picture->DeepCopy(grab->GetOutput());
  return picture;
}

// Whether the glyph fills both corners of its box on one side (left for '[', right for ']'), as a
// square bracket does and a round one does not.
bool fillsCorners(vtkImageData* glyph, bool leftSide)
{
  int d[3];
  glyph->GetDimensions(d);
  auto lit = [&](int x, int y) {
    return *static_cast<unsigned char*>(glyph->GetScalarPointer(x, y, 0)) > 128; // red
  };
  int x0 = d[0], x1 = -1, y0 = d[1], y1 = -1;
  for (int y = 0; y < d[1]; ++y)
    for (int x = 0; x < d[0]; ++x)
      if (lit(x, y))
      {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  if (x1 < 0)
    return false;
  const int x = leftSide ? x0 : x1;
  return lit(x, y0) && lit(x, y1);
}

// Collects the call data of one event of a widget.
struct Recorder
{
  int width;
  vtkNew<vtkCallbackCommand> command;
  std::vector<std::vector<double>> calls;
  Recorder(vtkObject* subject, unsigned long event, int values)
    : width(values)
  {
    command->SetClientData(this);
    command->SetCallback([](vtkObject*, unsigned long, void* self, void* data) {
      auto* r = static_cast<Recorder*>(self);
      if (r->width == 1)
        r->calls.push_back({ *static_cast<double*>(data) });
      else
      {
        const auto* t = static_cast<vtkImagePlaneWidgetEx::Intercepts*>(data);
        r->calls.push_back({ double(t->PlaneIndex), t->T[0], t->T[1], t->T[2] });
      }
    });
    subject->AddObserver(event, command);
  }
};
}

class ProbingWidgetsTest : public QObject
{
  Q_OBJECT

private:
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkSmartPointer<vtkImageData> volume;

  // A parallel view from `from` onto the origin, one world unit a pixel.
  void view(double fx, double fy, double fz)
  {
    vtkCamera* c = renderer->GetActiveCamera();
    c->ParallelProjectionOn();
    c->SetFocalPoint(0, 0, 0);
    const double n = std::sqrt(fx * fx + fy * fy + fz * fz);
    c->SetPosition(1000 * fx / n, 1000 * fy / n, 1000 * fz / n);
    if (std::fabs(fy) > 0.9 * n)
      c->SetViewUp(0, 0, 1);
    else
      c->SetViewUp(0, 1, 0);
    c->OrthogonalizeViewUp();
    c->SetParallelScale(Size / 2.0);
    c->SetClippingRange(1, 3000);
    window->Render();
  }
  void toDisplay(const double w[3], int& x, int& y)
  {
    renderer->SetWorldPoint(w[0], w[1], w[2], 1.0);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    x = static_cast<int>(std::lround(d[0]));
    y = static_cast<int>(std::lround(d[1]));
  }
  void event(unsigned long id, int x, int y, int ctrl = 0)
  {
    interactor->SetEventInformation(x, y, ctrl, 0);
    interactor->InvokeEvent(id, nullptr);
  }
  void eventAt(unsigned long id, const double w[3], int ctrl = 0)
  {
    int x, y;
    toDisplay(w, x, y);
    event(id, x, y, ctrl);
  }
  static bool cursorPushed() { return QGuiApplication::overrideCursor() != nullptr; }

  vtkSmartPointer<vtkImageSphereWidget> newSphere(double ewald, double radius, double cz = 0)
  {
    auto s = vtkSmartPointer<vtkImageSphereWidget>::New();
    s->SetInteractor(interactor);
    s->SetDefaultRenderer(renderer);
    s->SetInput(volume);
    s->SetEwaldRadius(ewald);
    s->SetSphereRadius(radius);
    s->SetCenter(0, 0, cz);
    s->SetReciprocalAxes(Unit[0], Unit[1], Unit[2]);
    s->On();
    view(0, 0, 1);
    return s;
  }
  vtkSmartPointer<vtkImagePlaneWidgetEx> newPlane(int orientation, const double axes[3][3])
  {
    auto p = vtkSmartPointer<vtkImagePlaneWidgetEx>::New();
    p->SetInteractor(interactor);
    p->SetDefaultRenderer(renderer);
    p->DisplayTextOn();
    p->SetInputData(volume);
    p->SetPlaneOrientation(orientation);
    p->SetSliceIndex(N / 2);
    p->SetReciprocalAxes(axes[0], axes[1], axes[2]);
    p->On();
    return p;
  }
  vtkSmartPointer<vtkBoxWidgetEx> newBox(double ewald, const double axes[3][3])
  {
    auto b = vtkSmartPointer<vtkBoxWidgetEx>::New();
    b->SetInteractor(interactor);
    b->SetDefaultRenderer(renderer);
    b->SetPlaceFactor(1.0);
    b->PlaceWidget(-50, 50, -40, 40, -30, 30);
    b->EwaldRadius = ewald;
    b->SetReciprocalAxes(axes[0], axes[1], axes[2]);
    b->On();
    view(0.3, 0.4, 1);
    return b;
  }

private slots:
  void initTestCase()
  {
    vtkObject::GlobalWarningDisplayOff();
    volume = makeVolume();
    window->SetSize(Size, Size);
    window->AddRenderer(renderer);
    interactor->SetRenderWindow(window);
    // A camera style that would turn or zoom the view if a widget let the events through.
    vtkNew<vtkInteractorStyleTrackballCamera> style;
    interactor->SetInteractorStyle(style);
    interactor->Initialize();
    view(0, 0, 1);
  }

  void cleanup() { QVERIFY(!cursorPushed()); }

  // ---- sphere

  void sphereTwoThetaFollowsItsRadius()
  {
    auto s = vtkSmartPointer<vtkImageSphereWidget>::New();
    s->SetEwaldRadius(2048);
    QCOMPARE(s->GetRadius(), 256.0);
    s->SetSphereRadius(2048);
    QVERIFY(std::fabs(s->GetTwoTheta() - 60.00000102348968) < 1e-10);
    // Its own 2-theta changes nothing, not even the text; 60 itself moves the sphere a little.
    s->SetTwoTheta(s->GetTwoTheta());
    QCOMPARE(s->GetRadius(), 2048.0);
    QCOMPARE(QString(s->GetReadoutText()), QString());
    s->SetTwoTheta(60);
    QVERIFY(std::fabs(s->GetRadius() - 2047.9999683173562) < 1e-9);
    QCOMPARE(QString(s->GetReadoutText()), QString("2-Theta = 60.000000"));
    s->SetTwoTheta(0);
    QCOMPARE(s->GetRadius(), 1e-5);
    s->SetTwoTheta(NAN);
    QCOMPARE(s->GetRadius(), 1e-5);
    // Beyond the limiting sphere: 180, never NaN; without an Ewald radius: 0.
    s->SetSphereRadius(3 * 4096);
    QCOMPARE(s->GetTwoTheta(), 180.0);
    s->SetEwaldRadius(0);
    QCOMPARE(s->GetTwoTheta(), 0.0);
  }

  void sphereReadsHklAndVoxelUnderTheMouse()
  {
    auto s = newSphere(2048, 50);
    QVERIFY(s->GetTextActor()->GetVisibility());
    QVERIFY(s->GetProbeActor()->GetVisibility());
    vtkCamera* camera = renderer->GetActiveCamera();
    double before[3];
    camera->GetPosition(before);

    // On the sphere's front at (30, 0, 40), a voxel centre.
    const double p[3] = { 30, 0, 40 };
    eventAt(vtkCommand::LeftButtonPressEvent, p);
    QVERIFY(cursorPushed());
    double hkl[3];
    QString text = s->GetReadoutText();
    QVERIFY2(hklOf(text, hkl), qPrintable(text));
    for (int i = 0; i < 3; ++i)
      QVERIFY2(std::fabs(hkl[i] - p[i] / 100) < 1e-3, qPrintable(text));
    QVERIFY2(text.endsWith(QString(": %1").arg(valueNear(p))), qPrintable(text));

    // Dragged along the sphere, the read-out follows, and the sphere stays where it is.
    const double q[3] = { -20, 30, std::sqrt(2500.0 - 400 - 900) };
    eventAt(vtkCommand::MouseMoveEvent, q);
    text = s->GetReadoutText();
    QVERIFY2(hklOf(text, hkl) && std::fabs(hkl[1] - 0.3) < 1e-3 &&
        std::fabs(hkl[2] - q[2] / 100) < 1e-3,
      qPrintable(text));
    double centre[3];
    s->GetCenter(centre);
    QCOMPARE(centre[0], 0.0);
    QCOMPARE(s->GetRadius(), 50.0);

    // Off the sphere there is nothing to read: no [0, 0, 0] with the value at the origin.
    event(vtkCommand::MouseMoveEvent, 290, 290);
    QCOMPARE(QString(s->GetReadoutText()), QString());
    event(vtkCommand::LeftButtonReleaseEvent, 290, 290);
    QVERIFY(!cursorPushed());
    QCOMPARE(QString(s->GetReadoutText()), QString());

    // A click beside the sphere starts nothing.
    event(vtkCommand::LeftButtonPressEvent, 280, 20);
    QVERIFY(!cursorPushed());
    event(vtkCommand::LeftButtonReleaseEvent, 280, 20);
    double after[3];
    camera->GetPosition(after);
    QCOMPARE(after[2], before[2]);
    s->Off();
  }

  void spherePicksTheProbeTheUserSees()
  {
    // Centred at z = 100 with radius 50: the front cap lies beyond the volume's box (z <= 110)
    // except for a thin ring, so in the middle only the back, at z = 50, is drawn and picked.
    auto s = newSphere(2048, 50, 100);
    const double back[3] = { 0, 0, 50 };
    eventAt(vtkCommand::LeftButtonPressEvent, back);
    double hkl[3];
    const QString text = s->GetReadoutText();
    QVERIFY2(hklOf(text, hkl) && std::fabs(hkl[2] - 0.5) < 1e-3, qPrintable(text));
    QVERIFY(text.endsWith(QString(": %1").arg(valueNear(back))));
    eventAt(vtkCommand::LeftButtonReleaseEvent, back);
    s->Off();
  }

  void sphereScalesWithin_TheLimitingSphere()
  {
    auto s = newSphere(40, 50); // limiting sphere: radius 80
    Recorder reports(s, vtkImageSphereWidget::TwoThetaEvent, 1);
    vtkCamera* camera = renderer->GetActiveCamera();
    const double scaleBefore = camera->GetParallelScale();
    double before[3];
    camera->GetPosition(before);

    const double p[3] = { 0, 30, 40 };
    eventAt(vtkCommand::RightButtonPressEvent, p);
    int x, y;
    toDisplay(p, x, y);
    event(vtkCommand::MouseMoveEvent, x, y + 5);
    QVERIFY(s->GetRadius() > 50);
    QString text = s->GetReadoutText();
    QCOMPARE(text, QString::asprintf("2-Theta = %f", s->GetTwoTheta()));
    QVERIFY(!reports.calls.empty());
    QCOMPARE(reports.calls.back()[0], s->GetTwoTheta());

    // Far beyond the limiting sphere: held at its radius, 2-theta 180 everywhere.
    for (int step = 1; step <= 5; ++step)
      event(vtkCommand::MouseMoveEvent, x, y + 5 + 20 * step);
    QCOMPARE(s->GetRadius(), 80.0);
    QCOMPARE(QString(s->GetReadoutText()), QString("2-Theta = 180.000000"));
    for (const auto& call : reports.calls)
      QVERIFY(std::isfinite(call[0]) && call[0] <= 180.0);
    event(vtkCommand::RightButtonReleaseEvent, x, y + 105);
    QCOMPARE(QString(s->GetReadoutText()), QString());

    // Shrunk below radius 1: back to 1.
    s->SetSphereRadius(50);
    window->Render();
    eventAt(vtkCommand::RightButtonPressEvent, p);
    event(vtkCommand::MouseMoveEvent, x, y - 200);
    QCOMPARE(s->GetRadius(), 1.0);
    event(vtkCommand::RightButtonReleaseEvent, x, y - 200);

    // The camera style never saw the drags.
    double after[3];
    camera->GetPosition(after);
    QCOMPARE(camera->GetParallelScale(), scaleBefore);
    QCOMPARE(after[2], before[2]);
    s->Off();
  }

  void sphereGivesBackTheCursorItPushed()
  {
    auto s = newSphere(2048, 50);
    const double p[3] = { 30, 0, 40 };
    int x, y;
    toDisplay(p, x, y);
    // A left drag that turns into scaling, three times over: one level at most, and none after.
    for (int round = 0; round < 3; ++round)
    {
      event(vtkCommand::LeftButtonPressEvent, x, y);
      QVERIFY(s->IsCursorPushed());
      event(vtkCommand::RightButtonPressEvent, x, y);
      event(vtkCommand::RightButtonReleaseEvent, x, y);
      event(vtkCommand::LeftButtonReleaseEvent, x, y);
      QVERIFY(!cursorPushed());
      s->SetSphereRadius(50);
    }
    // Switched off in the middle of a drag.
    event(vtkCommand::LeftButtonPressEvent, x, y);
    QVERIFY(cursorPushed());
    s->Off();
    QVERIFY(!cursorPushed());
    QVERIFY(!s->GetProbeActor()->GetVisibility() && !s->GetTextActor()->GetVisibility());
    event(vtkCommand::LeftButtonReleaseEvent, x, y);
  }

  void sphereProbeShowsTheVolumesIntensities()
  {
    // A dark volume with one bright voxel at (0, 0, 50), on the sphere of radius 50.
    auto dark = vtkSmartPointer<vtkImageData>::New();
    dark->DeepCopy(volume);
    auto* s16 = static_cast<unsigned short*>(dark->GetScalarPointer());
    std::fill(s16, s16 + N * N * N, 0);
    s16[(15 * N + 10) * N + 10] = 60000;
    dark->Modified();
    auto s = newSphere(2048, 50);
    s->SetInput(dark);
    const double top[3] = { 0, 0, 50 };
    auto brightPixels = [&] {
      window->Render();
      vtkNew<vtkWindowToImageFilter> grab;
      grab->SetInput(window);
      grab->ReadFrontBufferOff();
      grab->ShouldRerenderOff();
      grab->Update();
      vtkImageData* img = grab->GetOutput();
      auto* px = static_cast<unsigned char*>(img->GetScalarPointer());
      const int c = img->GetNumberOfScalarComponents();
      long bright = 0;
      for (vtkIdType i = 0; i < img->GetNumberOfPoints(); ++i)
        if (px[i * c] > 100 && px[i * c] == px[i * c + 1] && px[i * c] == px[i * c + 2])
          ++bright;
      return bright;
    };
    const long lit = brightPixels();
    QVERIFY2(lit > 10, qPrintable(QString::number(lit)));
    // The sampled value on the sphere at the voxel is the voxel's.
    eventAt(vtkCommand::LeftButtonPressEvent, top);
    QVERIFY2(QString(s->GetReadoutText()).endsWith(": 60000"), s->GetReadoutText());
    eventAt(vtkCommand::LeftButtonReleaseEvent, top);
    // A sphere that misses the voxel stays dark.
    s->SetSphereRadius(30);
    QCOMPARE(brightPixels(), 0L);
    s->Off();
  }

  void sphereWithoutEwaldRadiusOrAxes()
  {
    auto s = vtkSmartPointer<vtkImageSphereWidget>::New();
    s->SetInteractor(interactor);
    s->SetDefaultRenderer(renderer);
    s->SetInput(volume);
    s->SetSphereRadius(50);
    s->On();
    // The probe shows; the text only once there is an Ewald radius.
    QVERIFY(s->GetProbeActor()->GetVisibility());
    QVERIFY(!s->GetTextActor()->GetVisibility());
    view(0, 0, 1);
    // Coplanar axes define no [h,k,l]: "n/a" with the voxel value.
    s->SetReciprocalAxes(Unit[0], Unit[1], Unit[0]);
    const double p[3] = { 30, 0, 40 };
    eventAt(vtkCommand::LeftButtonPressEvent, p);
    QCOMPARE(QString(s->GetReadoutText()), QString("[h,k,l] = n/a: %1").arg(valueNear(p)));
    eventAt(vtkCommand::LeftButtonReleaseEvent, p);
    s->Off();
  }

  // ---- box

  void boxBoundsOfAMovedScaledAndTurnedBox_data()
  {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("angle");
    QTest::newRow("placed") << 1.0 << 0.0;
    QTest::newRow("moved and scaled") << 1.5 << 0.0;
    QTest::newRow("moved, scaled and turned") << 0.5 << 30.0;
  }
  void boxBoundsOfAMovedScaledAndTurnedBox()
  {
    QFETCH(double, scale);
    QFETCH(double, angle);
    auto b = vtkSmartPointer<vtkBoxWidgetEx>::New();
    b->SetPlaceFactor(1.0);
    b->PlaceWidget(0, 10, 0, 20, 0, 30);
    vtkNew<vtkTransform> t;
    t->Translate(7, -3, 12);
    t->RotateZ(angle);
    t->Scale(scale, scale, scale);
    b->SetTransform(t);
    // The corners by hand: (5, 10, 15) + the turned, scaled half sizes, then moved.
    const double pi = std::acos(-1.0), c = std::cos(angle * pi / 180), s = std::sin(angle * pi / 180);
    double lo[3] = { DBL_MAX, DBL_MAX, DBL_MAX }, hi[3] = { -DBL_MAX, -DBL_MAX, -DBL_MAX };
    for (int corner = 0; corner < 8; ++corner)
    {
      const double x = (corner & 1) ? 10 : 0, y = (corner & 2) ? 20 : 0, z = (corner & 4) ? 30 : 0;
      const double q[3] = { 7 + scale * (c * x - s * y), -3 + scale * (s * x + c * y), 12 + scale * z };
      for (int i = 0; i < 3; ++i)
      {
        lo[i] = std::min(lo[i], q[i]);
        hi[i] = std::max(hi[i], q[i]);
      }
    }
    double bounds[6];
    b->GetBoxBounds(bounds);
    for (int i = 0; i < 3; ++i)
    {
      QVERIFY(std::fabs(bounds[i] - lo[i]) < 1e-9);
      QVERIFY(std::fabs(bounds[i + 3] - hi[i]) < 1e-9);
    }
  }

  void boxReadsTheDraggedHandle_data()
  {
    QTest::addColumn<double>("ewald");
    QTest::addColumn<bool>("axes");
    QTest::addColumn<QString>("expected"); // "hkl", "n/a" for [h,k,l]; 2-theta: "", "t", "n/a"
    QTest::newRow("axes and Ewald radius") << 2048.0 << true << "hkl t";
    QTest::newRow("no Ewald radius: no 2-theta") << 0.0 << true << "hkl";
    QTest::newRow("handle beyond the limiting sphere") << 20.0 << true << "hkl n/a";
    QTest::newRow("coplanar axes") << 2048.0 << false << "n/a t";
  }
  void boxReadsTheDraggedHandle()
  {
    QFETCH(double, ewald);
    QFETCH(bool, axes);
    QFETCH(QString, expected);
    const double coplanar[3][3] = { { 100, 0, 0 }, { 0, 100, 0 }, { 100, 100, 0 } };
    auto b = newBox(ewald, axes ? Unit : coplanar);
    QVERIFY(b->GetTextActor()->GetVisibility());
    // The +x face handle sits at the face centre (50, 0, 0); drag it outward.
    const double face[3] = { 50, 0, 0 };
    eventAt(vtkCommand::LeftButtonPressEvent, face);
    int x, y;
    toDisplay(face, x, y);
    event(vtkCommand::MouseMoveEvent, x + 12, y + 3);
    double bounds[6];
    b->GetBoxBounds(bounds);
    QVERIFY(bounds[3] > 55);
    const double handle[3] = { bounds[3], (bounds[1] + bounds[4]) / 2, (bounds[2] + bounds[5]) / 2 };
    const QString text = b->GetReadoutText();
    const QStringList parts = text.split("; ");
    double hkl[3];
    if (expected.startsWith("hkl"))
    {
      QVERIFY2(hklOf(parts[0], hkl), qPrintable(text));
      for (int i = 0; i < 3; ++i)
        QVERIFY2(std::fabs(hkl[i] - handle[i] / 100) < 2e-6, qPrintable(text));
    }
    else
      QCOMPARE(parts[0], QString("[h,k,l] = n/a"));
    if (expected.endsWith(" t"))
    {
      const double r = vtkMath::Norm(handle);
      const double t = 2 * std::asin(r / (2 * ewald)) * 180 / std::acos(-1.0);
      QCOMPARE(parts.size(), 2);
      QVERIFY2(parts[1].startsWith("2-Theta = "), qPrintable(text));
      QVERIFY2(std::fabs(parts[1].mid(10).toDouble() - t) < 1e-4, qPrintable(text));
    }
    else if (expected.endsWith("n/a") && expected.startsWith("hkl"))
      QCOMPARE(parts.value(1), QString("2-Theta = n/a"));
    else
      QCOMPARE(parts.size(), 1);
    QVERIFY(!text.contains("nan") && !text.contains("inf"));

    event(vtkCommand::LeftButtonReleaseEvent, x + 12, y + 3);
    QCOMPARE(QString(b->GetReadoutText()), QString());
    b->Off();
    QVERIFY(!b->GetTextActor()->GetVisibility());
    b->On();
    QVERIFY(b->GetTextActor()->GetVisibility());
    b->Off();
  }

  void boxCentreHandleOnTheOriginReadsZero()
  {
    auto b = newBox(2048, Tri);
    const double centre[3] = { 0, 0, 0 };
    eventAt(vtkCommand::LeftButtonPressEvent, centre);
    QCOMPARE(QString(b->GetReadoutText()),
      QString("[h,k,l] = [0.000000, 0.000000, 0.000000]; 2-Theta = 0.000000"));
    eventAt(vtkCommand::LeftButtonReleaseEvent, centre);
    // A zero axis keeps no stale [h,k,l] either.
    const double zero[3] = { 0, 0, 0 };
    b->SetReciprocalAxes(Tri[0], zero, Tri[2]);
    QVERIFY(!b->HasReciprocalAxes());
    eventAt(vtkCommand::LeftButtonPressEvent, centre);
    QCOMPARE(QString(b->GetReadoutText()), QString("[h,k,l] = n/a; 2-Theta = 0.000000"));
    eventAt(vtkCommand::LeftButtonReleaseEvent, centre);
    b->Off();
  }

  void boxAsksForARegionThroughItsEvent()
  {
    auto b = vtkSmartPointer<vtkBoxWidgetEx>::New();
    QCOMPARE(b->VOIEventId, 1001);
    int fired = 0;
    vtkNew<vtkCallbackCommand> c;
    c->SetClientData(&fired);
    c->SetCallback([](vtkObject*, unsigned long, void* n, void*) { ++*static_cast<int*>(n); });
    b->AddObserver(b->VOIEventId, c);
    b->RequestRegion();
    QCOMPARE(fired, 1);
  }

  // ---- plane

  void planeReadsHklAndValueUnderTheCursor()
  {
    view(0, 0, 1);
    auto p = newPlane(2, Tri); // z = 0
    window->Render();
    const double at[3] = { 30, -50, 0 };
    eventAt(vtkCommand::LeftButtonPressEvent, at);
    QVERIFY(cursorPushed());
    // [h,k,l] from the triclinic axes: solve h a* + k b* + l c* = at independently.
    double m[3][3], hklExpected[3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        m[i][j] = Tri[j][i];
    vtkMath::LinearSolve3x3(m, at, hklExpected);
    QString text = p->GetReadoutText();
    double hkl[3];
    QVERIFY2(hklOf(text, hkl), qPrintable(text));
    for (int i = 0; i < 3; ++i)
      QVERIFY2(std::fabs(hkl[i] - hklExpected[i]) < 1e-5, qPrintable(text));
    QVERIFY2(text.endsWith(QString(": %1").arg(valueNear(at))), qPrintable(text));

    // Off the plane while the button is held: "Off Image".
    event(vtkCommand::MouseMoveEvent, 5, 5);
    QCOMPARE(QString(p->GetReadoutText()), QString("Off Image"));
    event(vtkCommand::LeftButtonReleaseEvent, 5, 5);
    QVERIFY(!cursorPushed());

    // A press beside the plane pushes no cursor.
    view(1, 0, 0);
    event(vtkCommand::LeftButtonPressEvent, 20, 20);
    QVERIFY(!cursorPushed());
    event(vtkCommand::LeftButtonReleaseEvent, 20, 20);
    p->Off();
  }

  void planeGivesBackTheCursorItPushed()
  {
    view(0, 0, 1);
    auto p = newPlane(2, Unit);
    window->Render();
    const double at[3] = { 30, -50, 0 };
    int x, y;
    toDisplay(at, x, y);
    // A middle press while cursoring turns the state into pushing, three times over.
    for (int round = 0; round < 3; ++round)
    {
      event(vtkCommand::LeftButtonPressEvent, x, y);
      QVERIFY(p->IsCursorPushed());
      event(vtkCommand::MiddleButtonPressEvent, x, y);
      event(vtkCommand::LeftButtonReleaseEvent, x, y);
      event(vtkCommand::MiddleButtonReleaseEvent, x, y);
      QVERIFY(!cursorPushed());
    }
    event(vtkCommand::LeftButtonPressEvent, x, y);
    QVERIFY(cursorPushed());
    p->Off();
    QVERIFY(!cursorPushed());
    event(vtkCommand::LeftButtonReleaseEvent, x, y);
  }

  void planeReportsItsIntercepts_data()
  {
    QTest::addColumn<bool>("tilted");
    QTest::addColumn<int>("ctrl"); // 0 pushes along the normal, 1 moves the whole plane
    QTest::newRow("normal to x, pushed") << false << 0;
    QTest::newRow("normal to x, moved") << false << 1;
    QTest::newRow("tilted, pushed") << true << 0;
    QTest::newRow("tilted, moved") << true << 1;
  }
  void planeReportsItsIntercepts()
  {
    QFETCH(bool, tilted);
    QFETCH(int, ctrl);
    auto p = newPlane(0, tilted ? Tri : Unit);
    p->PlaneIndex = 2;
    if (tilted)
    {
      p->RestrictPlaneToVolumeOff();
      p->SetOrigin(-80, -60, -90);
      p->SetPoint1(70, -20, -60);
      p->SetPoint2(-60, 80, 70);
      p->UpdatePlacement();
    }
    Recorder reports(p, vtkImagePlaneWidgetEx::InterceptsEvent, 4);
    view(1, 0.6, 0.8);
    double centre[3];
    p->GetCenter(centre);
    int x, y;
    toDisplay(centre, x, y);
    event(vtkCommand::MiddleButtonPressEvent, x, y, ctrl);
    QVERIFY(p->IsPlaneInMotion());
    event(vtkCommand::MouseMoveEvent, x + 25, y + 10, ctrl);
    event(vtkCommand::MouseMoveEvent, x + 40, y + 12, ctrl);
    QVERIFY(!reports.calls.empty());
    event(vtkCommand::MiddleButtonReleaseEvent, x + 40, y + 12, ctrl);
    QVERIFY(!p->IsPlaneInMotion());

    // The last report against the plane where it now lies: each finite t puts t times its axis
    // on the plane; an infinite one belongs to an axis in the plane's direction.
    double n[3], o[3];
    p->GetNormal(n);
    p->GetOrigin(o);
    vtkMath::Normalize(n);
    const std::vector<double>& last = reports.calls.back();
    QCOMPARE(last[0], 2.0);
    const double(*axes)[3] = tilted ? Tri : Unit;
    int finite = 0;
    for (int j = 0; j < 3; ++j)
    {
      const double t = last[1 + j];
      if (t == ReciprocalGeometry::ParallelIntercept)
      {
        QVERIFY(std::fabs(vtkMath::Dot(n, axes[j])) < 1e-6 * vtkMath::Norm(axes[j]));
        continue;
      }
      ++finite;
      const double q[3] = { t * axes[j][0] - o[0], t * axes[j][1] - o[1], t * axes[j][2] - o[2] };
      QVERIFY2(std::fabs(vtkMath::Dot(n, q)) < 1e-6, qPrintable(QString::number(vtkMath::Dot(n, q))));
    }
    if (tilted)
      QCOMPARE(finite, 3);
    else
    {
      // a* crosses at the plane's x; b* and c* lie in the plane's direction.
      QCOMPARE(finite, 1);
      QVERIFY(std::fabs(last[1] - o[0] / 100) < 1e-9);
      QVERIFY(std::fabs(o[0]) > 1); // it did move off the middle slice
    }
    p->Off();
  }

  void planeWithoutAxesReportsNothingAndReadsNa()
  {
    view(0, 0, 1);
    auto p = newPlane(2, Unit);
    const double zero[3] = { 0, 0, 0 };
    p->SetReciprocalAxes(Unit[0], Unit[1], zero);
    Recorder reports(p, vtkImagePlaneWidgetEx::InterceptsEvent, 4);
    window->Render();
    const double at[3] = { 30, -50, 0 };
    eventAt(vtkCommand::LeftButtonPressEvent, at);
    QCOMPARE(QString(p->GetReadoutText()), QString("[h,k,l] = n/a: %1").arg(valueNear(at)));
    eventAt(vtkCommand::LeftButtonReleaseEvent, at);
    eventAt(vtkCommand::MiddleButtonPressEvent, at);
    event(vtkCommand::MouseMoveEvent, 200, 200);
    eventAt(vtkCommand::MiddleButtonReleaseEvent, at);
    QVERIFY(reports.calls.empty());
    p->Off();
  }

  // ---- read-outs

  // "[h,k,l] = [...]" is drawn with square brackets, not with round ones (plane indices).
  void readoutsDrawSquareBrackets()
  {
    auto sphere = vtkSmartPointer<vtkImageSphereWidget>::New();
    auto box = vtkSmartPointer<vtkBoxWidgetEx>::New();
    auto plane = vtkSmartPointer<vtkImagePlaneWidgetEx>::New();
    const std::pair<const char*, vtkTextProperty*> readouts[] = {
      { "sphere", sphere->GetTextActor()->GetTextProperty() },
      { "box", box->GetTextActor()->GetTextProperty() }, { "plane", plane->GetTextProperty() } };
    for (const auto& [name, style] : readouts)
    {
      QVERIFY2(!fillsCorners(drawReadout(style, "("), true), name);
      QVERIFY2(!fillsCorners(drawReadout(style, ")"), false), name);
      QVERIFY2(fillsCorners(drawReadout(style, "["), true), name);
      QVERIFY2(fillsCorners(drawReadout(style, "]"), false), name);
    }
  }
};

QTEST_MAIN(ProbingWidgetsTest)
#include "tst_probing_widgets_gui.moc"
