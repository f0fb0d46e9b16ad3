// Volumes opened through the factory, shown in the main window's scene: styles, rendering,
// clipping, the pole-figure shell, lattice-plane slicing and the reciprocal axes.

#include "AppWindow.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "DisplayableImageDataGUI.h"
#include "PanelFields.h"
#include "TransferFuncEditor.h"
#include "PanelInput.h"
#include "QDisplayableListView.h"
#include "Scene.h"
#include "StateWait.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerXMLImageDataWriter.h"
#include "vtkVolumePropertyGUI.h"
#include "vtkVolumeRayCastMapperGUI.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include "vtkBoxWidgetEx.h"
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkContourValues.h>
#include <vtkTextActor.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include "vtkImagePlaneWidgetEx.h"
#include <vtkImageStencil.h>
#include <vtkImageStencilData.h>
#include <vtkImplicitFunctionToImageStencil.h>
#include <vtkLineSource.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>
#include "vtkImageSphereWidget.h"
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedShortArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace
{
// The fixture volume: 33 voxels a side centred on the reciprocal origin, Ewald radius 40 voxels
// (spacing 2048 / 40), a triclinic lattice with a bright spot at every lattice point.
constexpr int N = 33;
constexpr double RadiusVoxels = 40.0;
constexpr double Spacing = 2048.0 / RadiusVoxels;
constexpr double WaveLength = 0.71073;
// World units, that is 1/Angstrom times 2048 times the wavelength: 300 here stands for about
// 0.2061 1/Angstrom. The axes are deliberately not at right angles to each other, so code that
// swaps rows and columns gives wrong indices.
const double AStar[3] = { 300.0, 10.0, -20.0 };
const double BStar[3] = { 60.0, 280.0, 15.0 };
const double CStar[3] = { 25.0, -40.0, 260.0 };

// Each lattice point carries a Gaussian spot with a sigma of 60 world units on a background of 20.
// The result stays above 20 and reaches at most 3020, so it fits an unsigned short.
double voxelValue(const double p[3])
{
  // Distance to the nearest lattice point, found by rounding the fractional coordinates.
  double m[3][3], inv[3][3];
  for (int i = 0; i < 3; ++i)
  {
    // The axes go into the columns, so m times [h,k,l] is a position and the inverse turns a
    // position into fractional indices.
    m[i][0] = AStar[i];
    m[i][1] = BStar[i];
    m[i][2] = CStar[i];
  }
  vtkMath::Invert3x3(m, inv);
  double f[3];
  vtkMath::Multiply3x3(inv, p, f);
  double best = 1e300;
  // In a skewed lattice the point with the rounded indices need not be the closest one. The 26
  // neighbours around it are therefore measured as well, and the smallest distance wins.
  for (int dh = -1; dh <= 1; ++dh)
    for (int dk = -1; dk <= 1; ++dk)
      for (int dl = -1; dl <= 1; ++dl)
      {
        const double h = std::round(f[0]) + dh, k = std::round(f[1]) + dk, l = std::round(f[2]) + dl;
        double q[3];
        for (int i = 0; i < 3; ++i)
          q[i] = h * AStar[i] + k * BStar[i] + l * CStar[i] - p[i];
        best = std::min(best, vtkMath::Norm(q));
      }
  // At a lattice point (best = 0) this gives 3020; one sigma away (best = 60) it gives about 1840.
  return 20.0 + 3000.0 * std::exp(-best * best / (2 * 60.0 * 60.0));
}

// Returns the path of the written file, or a null string when the writer reports an error, which
// initTestCase turns into a failure of the whole run.
QString writeFixture(const QString& dir)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetExtent(0, N - 1, 0, N - 1, 0, N - 1);
  // Gives -819.2, which puts voxel 16, the middle one of 0 to 32, exactly on the origin.
  const double o = -(N - 1) / 2.0 * Spacing;
  image->SetOrigin(o, o, o);
  image->SetSpacing(Spacing, Spacing, Spacing);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* s = static_cast<unsigned short*>(image->GetScalarPointer());
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
      {
        const double p[3] = { o + x * Spacing, o + y * Spacing, o + z * Spacing };
        // x runs fastest, then y, then z, which is how vtkImageData lays out its scalars. The cast
        // drops the fraction.
        s[(z * N + y) * N + x] = static_cast<unsigned short>(voxelValue(p));
      }
  const QString name = dir + "/lattice.ruv";
  auto writer = vtkSmartPointer<vtkBrukerXMLImageDataWriter>::New();
  writer->SetInputData(image);
  writer->SetFileName(name.toLocal8Bit().constData());
  writer->SetAxisX(AStar);
  writer->SetAxisY(BStar);
  writer->SetAxisZ(CStar);
  // The radius is given in voxels, not world units. The reader's Ewald radius of 2048 comes out
  // only if this and the image spacing agree: 40 * 51.2.
  writer->SetRadius(RadiusVoxels);
  writer->SetWaveLength(WaveLength);
  writer->Write();
  return writer->GetErrorCode() == 0 ? name : QString();
}

// A null widget counts as disabled, so tests can ask about a widget without checking first that it
// exists.
bool enabled(vtkInteractorObserver* w)
{
  return w && w->GetEnabled();
}

// Deleter for VolumePtr: the volume leaves through the scene instead of a plain delete, so its
// list entry and its props go with it. It does nothing for a null volume or when the application
// window no longer exists.
struct Removed
{
  void operator()(DisplayableImageData* d) const
  {
    if (d && theAppWindow)
      theAppWindow->m_scene->RemoveDisplayable(d);
  }
};
using VolumePtr = std::unique_ptr<DisplayableImageData, Removed>;
}

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows of the
// test it is named after. All tests share one window, so a test that changes a scene default or
// the texture probe must put it back, and each volume must be gone before the next test starts.
class VolumeGuiTest : public QObject
{
  Q_OBJECT

private:
  // Created in initTestCase and deleted in cleanupTestCase; every test in between relies on it
  // being set.
  AppWindow* window = nullptr;
  QString dataDir;
  QString fixture;

  // Opens the fixture and hands the caller a VolumePtr, which is null if the factory refused.
  // QVERIFY leaves the test function at once on failure, and the smart pointer then still takes
  // the volume out of the scene.
  VolumePtr open()
  {
    DisplayableImageData* d =
      DisplayableImageData::NewFromSource(fixture.toLocal8Bit().constData(), 205);
    if (d)
      window->m_scene->AddDisplayable(d);
    return VolumePtr(d);
  }

  // Renders and counts the pixels that differ from the background.
  vtkSmartPointer<vtkImageData> grab(bool resetCamera = true)
  {
    // Pass false to keep the current camera. The pole-figure view needs this, because a plain
    // camera reset replaces its special position and view angle.
    if (resetCamera)
      window->m_scene->ResetCamera();
    window->m_scene->Render();
    auto w2i = vtkSmartPointer<vtkWindowToImageFilter>::New();
    w2i->SetInput(window->m_scene->m_renderWindow);
    // The back buffer holds the frame just rendered, and with re-rendering off the filter reads
    // that very frame instead of drawing another.
    w2i->ReadFrontBufferOff();
    w2i->ShouldRerenderOff();
    w2i->Update();
    auto copy = vtkSmartPointer<vtkImageData>::New();
    // The deep copy cuts the picture loose from the filter, so a test can keep several pictures
    // side by side and compare them.
    copy->DeepCopy(w2i->GetOutput());
    return copy;
  }
  // Counts a pixel once if any of its first three components is above 8. This relies on a
  // background close to black and on pictures with at least three components.
  static long litPixels(vtkImageData* img)
  {
    auto* px = static_cast<unsigned char*>(img->GetScalarPointer());
    const int n = img->GetNumberOfPoints(), c = img->GetNumberOfScalarComponents();
    long lit = 0;
    for (int i = 0; i < n; ++i)
      if (px[i * c] > 8 || px[i * c + 1] > 8 || px[i * c + 2] > 8)
        ++lit;
    return lit;
  }
  // Width of the lit part of the middle third of the picture's rows (clear of the orientation
  // marker in the corner), in pixels.
  static int litWidth(vtkImageData* img)
  {
    auto* px = static_cast<unsigned char*>(img->GetScalarPointer());
    int dims[3];
    img->GetDimensions(dims);
    const int c = img->GetNumberOfScalarComponents();
    // These start values lie outside the picture on opposite sides, so the first lit pixel sets
    // both. With no lit pixel at all the result is minus the picture width, never a plausible
    // width.
    int lo = dims[0], hi = -1;
    // For a picture 600 rows high this covers rows 200 to 399.
    for (int y = dims[1] / 3; y < 2 * dims[1] / 3; ++y)
      for (int x = 0; x < dims[0]; ++x)
      {
        const unsigned char* p = px + (y * dims[0] + x) * c;
        if (p[0] > 8 || p[1] > 8 || p[2] > 8)
        {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
    return hi - lo + 1;
  }
  // Counts colour components rather than whole pixels: a pixel whose red, green and blue all
  // change by more than 24 adds 3. Both pictures must have the same size, because the first one's
  // size bounds the loop over both.
  static long differingPixels(vtkImageData* a, vtkImageData* b)
  {
    auto* pa = static_cast<unsigned char*>(a->GetScalarPointer());
    auto* pb = static_cast<unsigned char*>(b->GetScalarPointer());
    const long n = a->GetNumberOfPoints() * a->GetNumberOfScalarComponents();
    long diff = 0;
    for (long i = 0; i < n; ++i)
      if (std::abs(pa[i] - pb[i]) > 24)
        ++diff;
    return diff;
  }
  // Puts the picture into the data folder, replacing one of the same name. No test reads these
  // files back; the checks work on the pictures in memory.
  void save(vtkImageData* img, const char* name)
  {
    auto w = vtkSmartPointer<vtkPNGWriter>::New();
    w->SetInputData(img);
    w->SetFileName((dataDir + "/" + name).toLocal8Bit().constData());
    w->Write();
  }

private slots:
  void initTestCase()
  {
    // Several tests provoke errors on purpose, such as missing files and degenerate planes, and
    // VTK would otherwise report them in its own output. The setting holds for the whole process.
    vtkObject::GlobalWarningDisplayOff();
    // The environment variable chooses where the fixture and the pictures go; without it they land
    // in the system's temporary folder.
    dataDir = qEnvironmentVariable("RUVEX_TEST_DATA", QDir::tempPath());
    QDir().mkpath(dataDir);
    fixture = writeFixture(dataDir);
    QVERIFY(!fixture.isEmpty());
    // No test may wait for a person: every dialog is answered "Cancel".
    DialogSeam::SetHandler([](QDialog&) { return int(QDialog::Rejected); });
    // Built after the dialog handler is in place, so a dialog raised while the window is being
    // constructed is answered too.
    window = new AppWindow;
    window->resize(1000, 700);
    window->show();
    // Rendering needs a window that is really on the screen, so everything else waits for it.
    QVERIFY(QTest::qWaitForWindowExposed(window, StateWaitMs));
    // A new volume takes its style and mapper from the scene. Fixing both here gives every test
    // the same start: the 3D view with ray casting on the CPU.
    window->m_scene->m_viewingStyle = DisplayableImageData::ThreeDView;
    window->m_scene->m_hardwareAccelerationType = DisplayableImageData::SoftwareRayCast;
  }

  void cleanupTestCase()
  {
    // The window goes first, while the handler still answers any dialog that closing might raise.
    delete window;
    DialogSeam::SetHandler({});
  }

  void opensAVolumeFileWithItsGeometry()
  {
    VolumePtr d = open();
    QVERIFY(d);
    QCOMPARE(QString(d->GetName()), QString("lattice.ruv"));
    QCOMPARE(d->ListItem->text(1), QString("Volumetric"));
    // The list shows the last index on each side, which is one less than the number of voxels: 33
    // voxels give 32.
    QCOMPARE(d->ListItem->text(2), QString("32 x 32 x 32"));
    QVERIFY(d->SourceIsA("vtkBrukerXMLImageDataReader"));
    QCOMPARE(d->GetEwaldRadius(), 2048.0);
    // Planes start in the middle slices; the axis lines end at the axes.
    for (int i = 0; i < 3; ++i)
      QCOMPARE(d->SlicingPlanes[i]->GetSliceIndex(), 16);
    double end[3];
    d->StarAxisSources[1]->GetPoint2(end);
    QCOMPARE(end[1], BStar[1]);
    // The volume centre lies on the origin: the sphere starts at a quarter of the diagonal.
    const double quarter = std::sqrt(3.0) * 32 * Spacing / 4;
    // The diagonal of the cube is sqrt(3) * 1638.4, so the sphere starts at a radius of about
    // 709.4. With radius = 4096 * sin(theta) that is a 2-theta of about 19.95 degrees, which the
    // next check expects.
    QVERIFY(std::fabs(d->SphereWidget->GetRadius() - quarter) < 1e-9);
    QVERIFY(std::fabs(d->TwoTheta - 2 * std::asin(quarter / 4096) * 180 / M_PI) < 1e-5);

    // VTK's own constructor makes an object that is never listed.
    const int rows = window->m_listView->topLevelItemCount();
    DisplayableImageData* bare = DisplayableImageData::New();
    QVERIFY(bare->ConstructionFailed && !bare->ListItem && !bare->Source);
    QVERIFY(bare->IsA("Displayable"));
    // This object never entered the scene, so it is released directly instead of through a
    // VolumePtr.
    bare->Delete();
    QCOMPARE(window->m_listView->topLevelItemCount(), rows);
  }

  void refusesWhatItCannotOpen_data()
  {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("code");
    QTest::newRow("missing volume file") << dataDir + "/nothing.ruv" << 205;
    QTest::newRow("empty file name") << QString() << 205;
    QTest::newRow("not a volume file") << dataDir + "/not.ruv" << 205;
    // These codes get no file name, so each would have to ask for one. The handler from
    // initTestCase rejects the dialog, and the factory must then return null.
    for (int code : { 200, 201, 202, 203, 204 })
      QTest::newRow(qPrintable(QString("frames %1, dialog cancelled").arg(code))) << QString() << code;
    // The file itself is valid here, so only the code can be the cause of the refusal.
    QTest::newRow("unknown code") << fixture << 199;
  }
  void refusesWhatItCannotOpen()
  {
    QFETCH(QString, file);
    QFETCH(int, code);
    // Well-formed XML of the wrong VTK type: the refusal has to come from looking at the content,
    // not from a parse error or a missing file.
    QFile junk(dataDir + "/not.ruv");
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("<VTKFile type=\"PolyData\"></VTKFile>\n");
    junk.close();
    // A refused volume must leave no entry behind, so the count is taken before the attempt and
    // compared after it.
    const int rows = window->m_listView->topLevelItemCount();
    const QByteArray name = file.toLocal8Bit();
    // Rows with a null QString pass a null pointer rather than an empty string.
    DisplayableImageData* d =
      DisplayableImageData::NewFromSource(file.isNull() ? nullptr : name.constData(), code);
    QVERIFY(!d);
    QCOMPARE(window->m_listView->topLevelItemCount(), rows);
  }

  void starVectorsRoundTripInReciprocalAngstrom()
  {
    VolumePtr d = open();
    QVERIFY(d);
    auto* reader = vtkBrukerXMLImageDataReader::SafeDownCast(d->Source);
    // World axes are 1/Angstrom times 2048 times the wavelength.
    const double* world[3] = { AStar, BStar, CStar };
    for (int i = 0; i < 3; ++i)
    {
      const double* v = d->GetStarVector(i);
      for (int k = 0; k < 3; ++k)
        // The file keeps the wavelength in single precision.
        QVERIFY(std::fabs(v[k] - world[i][k] / (2048 * WaveLength)) < 1e-6 * std::fabs(v[k]) + 1e-12);
      // Taken as a copy before the setter runs, so the values passed in do not depend on what the
      // setter does to the memory v points at.
      const double copy[3] = { v[0], v[1], v[2] };
      d->SetStarVector(copy[0], copy[1], copy[2], i);
      for (int k = 0; k < 3; ++k)
        QVERIFY(std::fabs(reader->GetAxis(i)[k] - world[i][k]) < 1e-9);
    }
    d->SetStarVector(0.1, 0.2, 0.3, 2);
    double end[3];
    d->StarAxisSources[2]->GetPoint2(end);
    // Uses the reader's wavelength, not the constant above. The file holds it in single precision,
    // and that rounding, multiplied by 2048, would be far larger than the 1e-9 allowed here.
    QVERIFY(std::fabs(end[2] - 0.3 * 2048 * reader->WaveLength) < 1e-9);
    QVERIFY(std::fabs(reader->Axis_z[0] - 0.1 * 2048 * reader->WaveLength) < 1e-9);
    // Only indices 0 to 2 name an axis. Index 3 reads as null, and setting it must leave a*
    // untouched.
    QVERIFY(!d->GetStarVector(3));
    d->SetStarVector(9, 9, 9, 3);
    QVERIFY(std::fabs(reader->Axis_x[0] - AStar[0]) < 1e-9);
  }

  void widgetsFollowTheVolumesGeometry()
  {
    VolumePtr d = open();
    QVERIFY(d);
    // Each widget maps a* to [1, 0, 0] and knows the Ewald radius; the planes know their index.
    const double* world[3] = { AStar, BStar, CStar };
    // Row i of an HKL matrix times a world position gives index i: h for 0, k for 1, l for 2. The
    // matrix is thus the inverse of the one with the axes in its columns.
    auto hklOf = [](const double m[3][3], const double* x, int i) {
      return m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2];
    };
    QCOMPARE(d->SphereWidget->GetEwaldRadius(), 2048.0);
    QCOMPARE(d->VOIBox->EwaldRadius, 2048.0);
    for (int i = 0; i < 3; ++i)
    {
      QCOMPARE(d->SlicingPlanes[i]->PlaneIndex, i);
      // Axis i must map to 1 in its own index and 0 in the other two, for instance b* to [0,1,0].
      // The comparison (i == j) supplies that 1 or 0.
      for (const double(*m)[3] : { d->SphereWidget->HKLMatrix, d->VOIBox->HKLMatrix,
             d->SlicingPlanes[i]->HKLMatrix })
        for (int j = 0; j < 3; ++j)
          QVERIFY(std::fabs(hklOf(m, world[i], j) - (i == j)) < 1e-9);
    }
    // A new axis reaches them all; a zero one leaves none of them an [h,k,l].
    d->SetStarVector(0.05, 0.3, 0.01, 1);
    double end[3];
    d->StarAxisSources[1]->GetPoint2(end);
    // The end of the axis line is the new b* in world units, so all three kinds of widget must
    // read it as k = 1.
    for (const double(*m)[3] : { d->SphereWidget->HKLMatrix, d->VOIBox->HKLMatrix,
           d->SlicingPlanes[2]->HKLMatrix })
      QVERIFY(std::fabs(hklOf(m, end, 1) - 1) < 1e-9);
    // With a zero axis the three vectors no longer span space and the matrix has no inverse, so
    // the widgets must report that they have no axes instead of showing stale indices.
    d->SetStarVector(0, 0, 0, 1);
    QVERIFY(!d->SphereWidget->HasReciprocalAxes() && !d->VOIBox->HasReciprocalAxes() &&
      !d->SlicingPlanes[0]->HasReciprocalAxes());

    // 2-theta goes through the sphere widget.
    d->Set2Theta(30);
    QVERIFY(std::fabs(d->SphereWidget->GetTwoTheta() - 30) < 1e-6);
    QCOMPARE(QString(d->SphereWidget->GetReadoutText()), QString("2-Theta = 30.000000"));
    QCOMPARE(d->GetSphereTwoTheta(), d->SphereWidget->GetTwoTheta());

    // The probe and the read-out stand in the scene's renderer, not in the volume's assembly;
    // the style and the volume's visibility switch them.
    d->SetViewingStyle(DisplayableImageData::SphereView);
    vtkRenderer* renderer = window->m_scene->m_renderer;
    QVERIFY(renderer->HasViewProp(d->SphereWidget->GetProbeActor()));
    QVERIFY(renderer->HasViewProp(d->SphereWidget->GetTextActor()));
    QVERIFY(d->SphereWidget->GetProbeActor()->GetVisibility());
    d->SetVisibility(false);
    QVERIFY(!d->SphereWidget->GetProbeActor()->GetVisibility());
    d->SetVisibility(true);
    QVERIFY(d->SphereWidget->GetProbeActor()->GetVisibility());
    QVERIFY(litPixels(grab()) > 1000);
    d->SetViewingStyle(DisplayableImageData::ThreeDView);
    QVERIFY(!d->SphereWidget->GetProbeActor()->GetVisibility());
    // They leave the scene with the volume.
    vtkSmartPointer<vtkActor> probe = d->SphereWidget->GetProbeActor();
    vtkSmartPointer<vtkTextActor> text = d->VOIBox->GetTextActor();
    d->ShowVOIBox(true);
    QVERIFY(renderer->HasViewProp(text));
    d.reset();
    QVERIFY(!renderer->HasViewProp(probe) && !renderer->HasViewProp(text));
  }

  void sphereReadsTheLatticeInTheScene()
  {
    VolumePtr d = open();
    QVERIFY(d);
    d->SetViewingStyle(DisplayableImageData::SphereView);
    // Sets the camera and renders once before the point is projected, so the projection matches
    // what is on the screen.
    grab();
    // The point of the sphere nearest the camera, clicked in the scene's own interactor.
    vtkRenderer* renderer = window->m_scene->m_renderer;
    double cam[3], p[3];
    renderer->GetActiveCamera()->GetPosition(cam);
    const double r = d->SphereWidget->GetRadius(), n = vtkMath::Norm(cam);
    // The sphere is centred on the origin, so scaling the camera position to the length of the
    // radius gives the surface point facing the camera.
    for (int i = 0; i < 3; ++i)
      p[i] = r * cam[i] / n;
    renderer->SetWorldPoint(p[0], p[1], p[2], 1);
    renderer->WorldToDisplay();
    const double* xy = renderer->GetDisplayPoint();
    vtkRenderWindowInteractor* interactor = window->m_scene->m_interactor;
    // The event takes whole pixels, so the picked point may be off by up to half a pixel in each
    // direction. That is why the indices below are compared with a tolerance of 0.02.
    interactor->SetEventInformation(int(std::lround(xy[0])), int(std::lround(xy[1])));
    interactor->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    // The override cursor serves as the sign that the press hit the sphere and began an
    // interaction. The release must take it away again and clear the read-out.
    QVERIFY(QGuiApplication::overrideCursor());
    // [h,k,l] solved from h a* + k b* + l c* = p, to within a pixel.
    double m[3][3], expected[3];
    for (int i = 0; i < 3; ++i)
    {
      m[i][0] = AStar[i];
      m[i][1] = BStar[i];
      m[i][2] = CStar[i];
    }
    vtkMath::LinearSolve3x3(m, p, expected);
    const QString text = d->SphereWidget->GetReadoutText();
    const QRegularExpressionMatch match =
      QRegularExpression(R"(^\[h,k,l\] = \[(\S+), (\S+), (\S+)\]: \d+$)").match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    for (int i = 0; i < 3; ++i)
      QVERIFY2(std::fabs(match.captured(i + 1).toDouble() - expected[i]) < 0.02, qPrintable(text));
    interactor->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(QString(d->SphereWidget->GetReadoutText()), QString());
  }

  void stylesShowWhatTheyShould_data()
  {
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("voi");
    // volume, shell, planes, sphere, box
    QTest::addColumn<QString>("shown");
    QTest::newRow("3D") << 0 << true << false << "V....";
    QTest::newRow("3D with box") << 0 << true << true << "V...B";
    // Hiding acts on the object as a whole: IsVisible turns false and the widgets go off, while
    // the Volume prop keeps the flag its style gave it. Hence a V remains in this row, and an H in
    // the hidden pole figure.
    QTest::newRow("3D hidden with box") << 0 << false << true << "V....";
    QTest::newRow("sphere") << 1 << true << true << "...S.";
    QTest::newRow("sphere hidden") << 1 << false << false << ".....";
    QTest::newRow("slice") << 2 << true << true << "..P..";
    QTest::newRow("slice hidden") << 2 << false << false << ".....";
    QTest::newRow("pole figure") << 3 << true << true << ".H...";
    QTest::newRow("pole figure hidden") << 3 << false << false << ".H...";
    // Without plots the plot styles leave the slice view's planes as they are.
    QTest::newRow("average plot, no plots") << 4 << true << false << "..P..";
    QTest::newRow("maximum plot, no plots") << 5 << true << false << "..P..";
  }
  void stylesShowWhatTheyShould()
  {
    QFETCH(int, style);
    QFETCH(bool, visible);
    QFETCH(bool, voi);
    QFETCH(QString, shown);
    VolumePtr d = open();
    QVERIFY(d);
    d->ShowVOIBox(voi);
    // Enters the slice view first, so the planes are on before the style under test arrives.
    // Styles without planes then have to switch them off, and the plot styles have planes to leave
    // alone.
    d->SetViewingStyle(DisplayableImageData::SliceView);
    d->SetViewingStyle(style);
    d->SetVisibility(visible);
    QCOMPARE(d->ViewingStyle, style);
    QCOMPARE(d->IsVisible(), visible);
    // One letter for each part that is on, in the order of the column above, and a dot for each
    // that is off. The P requires the first and the third plane to be enabled.
    const QString actual = QString("%1%2%3%4%5")
                             .arg(d->Volume->GetVisibility() ? 'V' : '.')
                             .arg(d->ShellVolume->GetVisibility() ? 'H' : '.')
                             .arg(enabled(d->SlicingPlanes[0]) && enabled(d->SlicingPlanes[2]) ? 'P' : '.')
                             .arg(enabled(d->SphereWidget) ? 'S' : '.')
                             .arg(enabled(d->VOIBox) ? 'B' : '.');
    QCOMPARE(actual, shown);
    d->SetVisibility(!visible);
    d->SetVisibility(visible);
    QCOMPARE(d->IsVisible(), visible);
  }

  void aHiddenVolumeKeepsItsWidgetsAway()
  {
    VolumePtr d = open();
    QVERIFY(d);
    d->ShowVOIBox(true);
    d->SetViewingStyle(DisplayableImageData::SliceView);
    d->SetVisibility(false);
    // Changing the style of a hidden volume must record the style without enabling that style's
    // widgets, or they would float in the scene without their volume.
    for (int style : { 0, 1, 2, 3 })
    {
      d->SetViewingStyle(style);
      QVERIFY(!enabled(d->VOIBox) && !enabled(d->SphereWidget) && !enabled(d->SlicingPlanes[0]));
    }
    d->SetViewingStyle(DisplayableImageData::ThreeDView);
    d->SetVisibility(true);
    // The request for the box was made before the volume was hidden and has to survive all the
    // style changes in between.
    QVERIFY(enabled(d->VOIBox));
  }

  void opensInTheConfiguredStyle()
  {
    window->m_scene->m_viewingStyle = DisplayableImageData::PoleFigureView;
    VolumePtr d = open();
    // Put back before the first check, because a failing QVERIFY returns at once and would leave
    // the later tests opening in the pole-figure style.
    window->m_scene->m_viewingStyle = DisplayableImageData::ThreeDView;
    QVERIFY(d);
    QCOMPARE(d->ViewingStyle, int(DisplayableImageData::PoleFigureView));
    QVERIFY(!d->Volume->GetVisibility());
    QVERIFY(d->ShellVolume->GetVisibility());
    vtkCamera* camera = window->m_scene->m_renderer->GetActiveCamera();
    QVERIFY(!camera->GetParallelProjection());
    // The pole-figure camera stands midway between the inner and the outer radius, at -z to begin
    // with. SetHemisphere(-1) moves it to +z, and that choice must last through a change to the 3D
    // view and back.
    const double c = (d->OuterSphere->GetRadius() + d->InnerSphere->GetRadius()) / 2;
    QVERIFY(std::fabs(camera->GetPosition()[2] + c) < 1e-9);
    QCOMPARE(camera->GetViewAngle(), 90.0);
    d->SetHemisphere(-1);
    QVERIFY(camera->GetPosition()[2] > 0);
    // Leaving and re-entering: the volume comes back, then the camera looks from +z.
    d->SetViewingStyle(DisplayableImageData::ThreeDView);
    QVERIFY(d->Volume->GetVisibility());
    QVERIFY(camera->GetParallelProjection());
    d->SetViewingStyle(DisplayableImageData::PoleFigureView);
    QVERIFY(camera->GetPosition()[2] > 0);
    // A plain camera reset loses the pole-figure camera; the volume's own reset keeps it.
    window->m_scene->ResetCamera();
    d->ResetCameraForStyle();
    window->m_scene->Render();
    QVERIFY(std::fabs(camera->GetPosition()[2] - c) < 1e-9);
    // The camera is c away from the origin, so a range from c to 2c begins at the centre and
    // leaves out the part of the shell on the camera's own side. It is checked after Render, which
    // must not put an automatic range in its place.
    QCOMPARE(camera->GetClippingRange()[0], c);
    QCOMPARE(camera->GetClippingRange()[1], 2 * c);
  }

  void switchesMapperAndFallsBackToTheCpu()
  {
    VolumePtr d = open();
    QVERIFY(d);
    QCOMPARE(d->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(d->RayCastMapper));
    d->SetHardwareAccelerationType(DisplayableImageData::GraphicsCardTexture);
    QCOMPARE(d->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(d->TextureMapper));
    QVERIFY(d->TextureMapper->IsA("vtkGPUVolumeRayCastMapper"));
    // Not a known acceleration type, so the call must change nothing and the texture mapper stays.
    d->SetHardwareAccelerationType(7);
    QCOMPARE(d->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(d->TextureMapper));

    // The probe is asked while a volume is being opened. It is replaced for this one open and
    // restored straight after, before any check can leave the function.
    DisplayableImageData::SetTextureSupportProbe([](vtkRenderWindow*, vtkVolumeProperty*) { return false; });
    VolumePtr e = open();
    DisplayableImageData::SetTextureSupportProbe({});
    QVERIFY(e);
    QVERIFY(e->TextureMapper->IsA("vtkFixedPointVolumeRayCastMapper"));
    QVERIFY(e->ShellTextureMapper->IsA("vtkFixedPointVolumeRayCastMapper"));
    e->SetHardwareAccelerationType(DisplayableImageData::GraphicsCardTexture);
    QVERIFY(litPixels(grab()) > 100);
  }

  void renderingPanelsDriveTheVolume()
  {
    VolumePtr d = open();
    QVERIFY(d);
    // The ray-cast panel, then the volume-property panel, at the bottom of the second sub-panel.
    QVBoxLayout* layout = d->SecondSubPanelLayout;
    const int n = layout->count();
    QVERIFY(n >= 2);
    QCOMPARE(layout->itemAt(n - 2)->widget(), static_cast<QWidget*>(d->RayCastPanel));
    QCOMPARE(layout->itemAt(n - 1)->widget(), static_cast<QWidget*>(d->PropertyPanel));
    QCOMPARE(d->PropertyPanel->GetVolumeProperty(), d->Volume->GetProperty());
    QCOMPARE(d->Volume->GetProperty()->GetSpecularPower(0), 10.0);
    // The iso range is that of the 8-bit copy the mapper renders, and follows the editor's
    // intensity window: a window four times wider than the data leaves a quarter of the range.
    const double full = d->RayCastPanel->GetRange()[1];
    QVERIFY(full > 1.0);
    QCOMPARE(d->RayCastPanel->GetRange()[0], 0.0);
    // The iso value keeps its place within the range as the range follows the window.
    QLineEdit* isoField = d->RayCastPanel->lineEdit3;
    QCOMPARE(isoField->text(), PanelFields::Number(full / 2));
    TransferFuncEditor* editor = d->TransferFunctionEditor;
    QVERIFY(editor);
    // Kept so that the window can be restored exactly; the later comparisons with the full range
    // depend on it.
    const double high = editor->DataRangeOfInterest[1];
    editor->DataRangeOfInterest[1] = editor->DataRangeOfInterest[0] +
      4 * (high - editor->DataRangeOfInterest[0]);
    // Changing DataRangeOfInterest does nothing by itself; Apply passes the new window on to the
    // volume and its panels.
    editor->Apply();
    // If the full range ended at 200, a value near 50 would be expected and anything between 40
    // and 60 accepted. The margin allows for rounding in the 8-bit copy.
    const double narrowed = d->RayCastPanel->GetRange()[1];
    QVERIFY2(narrowed < 0.3 * full && narrowed > 0.2 * full,
      qPrintable(QString("%1 of %2").arg(narrowed).arg(full)));
    QVERIFY(d->RayCastPanel->textLabel5->text().startsWith(PanelFields::Number(narrowed)));
    QCOMPARE(isoField->text(), PanelFields::Number(narrowed / 2));
    editor->DataRangeOfInterest[1] = high;
    editor->Apply();
    QCOMPARE(d->RayCastPanel->GetRange()[1], full);
    QCOMPARE(isoField->text(), PanelFields::Number(full / 2));

    // Iso-surfaces render on the GPU mapper, whichever mapper the volume showed.
    const long composite = litPixels(grab());
    choose(d->RayCastPanel->comboBox1, vtkVolumeRayCastMapperGUI::IsoSurface);
    QCOMPARE(d->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(d->TextureMapper));
    typeInto(isoField, "20");
    const long iso = litPixels(grab());
    QVERIFY2(iso > 100, qPrintable(QString::number(iso)));
    // A window that leaves the 8-bit copy a range below the iso value: the value moves with the
    // range, and the surface stays on show.
    vtkContourValues* isoValues = d->Volume->GetProperty()->GetIsoSurfaceValues();
    // An 8-bit copy ends at 255 at most, and a window 15 times as wide leaves about 255 / 15 = 17
    // of that, which is below the iso value of 20 typed in before.
    editor->DataRangeOfInterest[1] = editor->DataRangeOfInterest[0] +
      15 * (high - editor->DataRangeOfInterest[0]);
    editor->Apply();
    const double small = d->RayCastPanel->GetRange()[1];
    QVERIFY2(small < 20, qPrintable(QString::number(small)));
    // The value keeps its fraction of the range. With a full range of 255 and a small one of 17,
    // 20 becomes 20 / 255 * 17, about 1.33.
    const double moved = 20.0 / full * small;
    QCOMPARE(isoField->text(), PanelFields::Number(moved));
    QCOMPARE(isoValues->GetNumberOfContours(), 1);
    QVERIFY(std::fabs(isoValues->GetValue(0) - moved) < 1e-9);
    const long narrowIso = litPixels(grab());
    QVERIFY2(narrowIso > iso / 4, qPrintable(QString("%1 of %2").arg(narrowIso).arg(iso)));
    editor->DataRangeOfInterest[1] = high;
    editor->Apply();
    // Going back to the old window must bring back exactly what was typed, so the shrinking in
    // between may not cost any precision that shows.
    QCOMPARE(isoField->text(), QStringLiteral("20"));
    QVERIFY(std::fabs(isoValues->GetValue(0) - 20.0) < 1e-9);
    choose(d->RayCastPanel->comboBox1, vtkVolumeRayCastMapperGUI::Composite);
    QCOMPARE(d->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(d->RayCastMapper));
    QCOMPARE(litPixels(grab()), composite);

    // Without a GPU mapper the CPU one composites and the panel says so.
    DisplayableImageData::SetTextureSupportProbe([](vtkRenderWindow*, vtkVolumeProperty*) { return false; });
    VolumePtr e = open();
    DisplayableImageData::SetTextureSupportProbe({});
    QVERIFY(e);
    choose(e->RayCastPanel->comboBox1, vtkVolumeRayCastMapperGUI::IsoSurface);
    QCOMPARE(e->Volume->GetMapper(), static_cast<vtkAbstractVolumeMapper*>(e->RayCastMapper));
    QVERIFY(e->RayCastPanel->noteLabel->text().contains("not available"));
  }

  // A field left with an unconfirmed edit while its volume is removed: the edit is dropped, and
  // nothing of the panel runs once the volume has begun to go.
  void editedFieldOfADeletedVolumeReachesNothing_data()
  {
    QTest::addColumn<bool>("volumePanel");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("style");
    QTest::newRow("ray-cast sample distance") << false << "lineEdit1" << int(DisplayableImageData::ThreeDView);
    QTest::newRow("a* x") << true << "aStar1" << int(DisplayableImageData::ThreeDView);
    QTest::newRow("b* y") << true << "bStar2" << int(DisplayableImageData::ThreeDView);
    QTest::newRow("c* z") << true << "cStar3" << int(DisplayableImageData::ThreeDView);
    QTest::newRow("sphere centre") << true << "centerH" << int(DisplayableImageData::SphereView);
  }
  void editedFieldOfADeletedVolumeReachesNothing()
  {
    QFETCH(bool, volumePanel);
    QFETCH(QString, field);
    QFETCH(int, style);
    VolumePtr d = open();
    QVERIFY(d);
    d->ImageDataGUI->SetViewingStyle(style);
    window->ShowObjectPanel(d->Panel);
    // Brings the object panel to the front, since a widget that is not visible cannot take the
    // keyboard focus.
    window->m_tabWidget->setCurrentIndex(1);
    QWidget* panel = volumePanel ? static_cast<QWidget*>(d->ImageDataGUI) : d->RayCastPanel;
    auto* edit = panel->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    // Qt's own active window: without a window manager, other tests' windows on the same X
    // server may hold the server's input focus.
    QApplication::setActiveWindow(window);
    edit->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), StateWaitMs);
    // Typed without Enter, so the edit stays unconfirmed and losing the focus would normally emit
    // editingFinished.
    QTest::keyClicks(edit, "5");
    QVERIFY(edit->isModified());

    // From the moment the volume starts to go, the field must stay silent.
    bool going = false;
    int lateEdits = 0;
    vtkNew<vtkCallbackCommand> onDelete;
    onDelete->SetClientData(&going);
    onDelete->SetCallback([](vtkObject*, unsigned long, void* flag, void*) { *static_cast<bool*>(flag) = true; });
    // The delete event marks the start of the volume's destruction; signals before that moment are
    // allowed and not counted.
    d->AddObserver(vtkCommand::DeleteEvent, onDelete);
    // Context object of the connection. It is declared after the flag and the counter, so it is
    // destroyed before them and the lambda can never run on variables that are gone.
    QObject guard;
    connect(edit, &QLineEdit::editingFinished, &guard, [&] { lateEdits += going ? 1 : 0; });
    d.reset(); // the field loses its focus while the volume goes
    // Shows that the reset really destroyed the volume; otherwise a count of zero late edits would
    // mean nothing.
    QVERIFY(going);
    QCOMPARE(lateEdits, 0);
    // The field may be destroyed by now, so its address is only compared and never followed.
    QVERIFY(!QApplication::focusWidget() || QApplication::focusWidget() != edit);
  }

  void rendersCompositeAndMipDifferentlyAndClipsToTheBox_data()
  {
    QTest::addColumn<int>("path");
    QTest::newRow("CPU ray casting") << 0;
    QTest::newRow("GPU") << 1;
  }
  void rendersCompositeAndMipDifferentlyAndClipsToTheBox()
  {
    QFETCH(int, path);
    VolumePtr d = open();
    QVERIFY(d);
    // The row's number is used directly as the acceleration type: 0 for the CPU mapper, 1 for the
    // graphics card.
    d->SetHardwareAccelerationType(path);
    auto composite = grab();
    const long lit = litPixels(composite);
    QVERIFY2(lit > 2000, qPrintable(QString::number(lit)));
    save(composite, path ? "gpu_composite.png" : "cpu_composite.png");

    auto* mapper = vtkVolumeMapper::SafeDownCast(d->Volume->GetMapper());
    mapper->SetBlendModeToMaximumIntensity();
    auto mip = grab();
    save(mip, path ? "gpu_mip.png" : "cpu_mip.png");
    QVERIFY2(differingPixels(composite, mip) > 1000,
      qPrintable(QString::number(differingPixels(composite, mip))));
    mapper->SetBlendModeToComposite();

    // The box shrunk to the middle eighth of the volume, then released: fewer pixels light up,
    // and what remains is the box, half as wide as the volume on the screen.
    d->ShowOutline(false);
    d->ShowStarAxes(false);
    const int width = litWidth(grab());
    d->ShowVOIBox(true);
    // Gives 409.6, half of the 819.2 from the centre to a face. The box is half as wide as the
    // volume on each side, hence an eighth of its content.
    const double h = 8 * Spacing;
    d->VOIBox->PlaceWidget(-h, h, -h, h, -h, h);
    // Placing the box only moves it; this event stands for the mouse being let go, which is when
    // the clipping has to take effect.
    d->VOIBox->InvokeEvent(vtkCommand::EndInteractionEvent);
    auto clipped = grab();
    save(clipped, path ? "gpu_clipped.png" : "cpu_clipped.png");
    const long litClipped = litPixels(clipped);
    QVERIFY2(litClipped < lit / 2 && litClipped > 0,
      qPrintable(QString("%1 of %2").arg(litClipped).arg(lit)));
    // The box's own lines would count as lit pixels, so it is hidden before measuring. The
    // clipping must stay in place without it.
    d->ShowVOIBox(false);
    // Half the width is expected, with 0.1 to spare either way. Both grabs reset the camera, so
    // the comparison relies on the reset framing the same extent with and without clipping.
    const double ratio = double(litWidth(grab())) / width;
    QVERIFY2(ratio > 0.4 && ratio < 0.6, qPrintable(QString::number(ratio)));
  }

  void shellStencilPassesExactlyTheShell_data()
  {
    QTest::addColumn<double>("twoTheta");
    QTest::addColumn<double>("thickness");
    QTest::newRow("thin shell") << 25.0 << 3.0;
    QTest::newRow("thick shell") << 40.0 << 12.0;
    QTest::newRow("no inner sphere") << 4.0 << 10.0;
  }
  void shellStencilPassesExactlyTheShell()
  {
    QFETCH(double, twoTheta);
    QFETCH(double, thickness);
    VolumePtr d = open();
    QVERIFY(d);
    d->SetThickness(thickness);
    d->Set2Theta(twoTheta);
    d->ShellStencilSource->Update();
    vtkImageStencilData* stencil = d->ShellStencilSource->GetOutput();
    long passed = 0;
    int ext[6];
    stencil->GetExtent(ext);
    for (int z = ext[4]; z <= ext[5]; ++z)
      for (int y = ext[2]; y <= ext[3]; ++y)
      {
        // A row can hold several runs, for instance two where the inner sphere cuts out its
        // middle. Starting from 0, iter steps through them, and both ends of a run belong to it,
        // hence the + 1.
        int iter = 0, r1, r2;
        while (stencil->GetNextExtent(r1, r2, ext[0], ext[1], y, z, iter))
          passed += r2 - r1 + 1;
      }

    // The shell between 2-theta +- thickness/2 on the Ewald sphere of radius 2048, counted
    // voxel by voxel; no voxel centre may lie so near a radius that rounding could decide it.
    const double pi = std::acos(-1.0);
    const double lo = twoTheta - thickness / 2, hi = twoTheta + thickness / 2;
    // For 25 degrees with a thickness of 3, lo is 23.5 and hi is 26.5, giving radii of about 834
    // and 939. For 4 with a thickness of 10, lo is -1, so there is no inner sphere and the shell
    // is a full ball.
    const double rin = lo > 0 ? 2 * 2048 * std::sin(lo * pi / 360) : 0.0;
    const double rout = 2 * 2048 * std::sin(hi * pi / 360);
    long expected = 0, ball = 0;
    const double o = -(N - 1) / 2.0 * Spacing;
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
        {
          const double p[3] = { o + x * Spacing, o + y * Spacing, o + z * Spacing };
          const double r = vtkMath::Norm(p);
          QVERIFY(std::fabs(r - rout) > 0.01 && (rin == 0 || std::fabs(r - rin) > 0.01));
          if (r <= rout)
            ++ball;
          if (r <= rout && r >= rin)
            ++expected;
        }
    QVERIFY(expected > 0);
    QCOMPARE(passed, expected);
    // With an inner radius larger than one voxel at least the centre voxel is cut out, so the
    // shell must hold fewer voxels than the ball. This rules out a stencil and a count that both
    // ignore the inner sphere.
    if (rin > Spacing)
      QVERIFY(expected < ball);

    // The masked volume keeps the scaled voxels of the shell and blanks the rest.
    d->ShellStencil->Update();
    auto* masked = static_cast<unsigned char*>(d->ShellStencil->GetOutput()->GetScalarPointer());
    long outsideLit = 0;
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
        {
          const double p[3] = { o + x * Spacing, o + y * Spacing, o + z * Spacing };
          const double r = vtkMath::Norm(p);
          // Only voxels outside the shell are judged here; whatever value a voxel inside it has is
          // accepted.
          if ((r > rout || r < rin) && masked[(z * N + y) * N + x] != 0)
            ++outsideLit;
        }
    QCOMPARE(outsideLit, 0L);
  }

  void twoThetaStaysDefinedBeyondTheEwaldSphere()
  {
    VolumePtr d = open();
    QVERIFY(d);
    // The sine formula would shrink the sphere again beyond 180 degrees. The value is expected to
    // stop there, at the largest possible radius of 2 * 2048.
    d->Set2Theta(250.0);
    QVERIFY(std::isfinite(d->OuterSphere->GetRadius()));
    QVERIFY(std::fabs(d->OuterSphere->GetRadius() - 4096.0) < 1e-3);
    // Three times the largest radius has no arcsine, so 2-theta must be limited instead of turning
    // into NaN.
    d->SphereWidget->SetRadius(3 * 4096.0);
    QVERIFY(std::isfinite(d->GetSphereTwoTheta()));
    // Below half the thickness the inner sphere vanishes; the pole figure then looks from half
    // the outer radius.
    d->SetThickness(4.0);
    d->Set2Theta(1.0);
    QCOMPARE(d->InnerSphere->GetRadius(), 0.0);
    d->SetViewingStyle(DisplayableImageData::PoleFigureView);
    vtkCamera* camera = window->m_scene->m_renderer->GetActiveCamera();
    // The shell runs from 0 to 3 degrees, so the outer radius is about 107.2 and the camera stands
    // at about z = -53.6.
    QVERIFY(std::fabs(-camera->GetPosition()[2] - d->OuterSphere->GetRadius() / 2) < 1e-9);
  }

  void alignsSlicingPlanesToLatticePlanes_data()
  {
    QTest::addColumn<int>("plane");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("k");
    QTest::addColumn<double>("l");
    QTest::addColumn<QString>("through"); // lattice points on the plane: o, a, b, c, ab = a+b ...
    // The three numbers are where the plane cuts a*, b* and c*, counted in axis lengths. DBL_MAX
    // means it runs parallel to that axis, so this plane contains a* and b* and passes through the
    // origin.
    QTest::newRow("(inf,inf,0)") << 2 << DBL_MAX << DBL_MAX << 0.0 << "o a b ab";
    QTest::newRow("(inf,inf,1)") << 0 << DBL_MAX << DBL_MAX << 1.0 << "c ca cb";
    QTest::newRow("(1,1,1)") << 1 << 1.0 << 1.0 << 1.0 << "a b c";
  }
  void alignsSlicingPlanesToLatticePlanes()
  {
    QFETCH(int, plane);
    QFETCH(double, h);
    QFETCH(double, k);
    QFETCH(double, l);
    QFETCH(QString, through);
    VolumePtr d = open();
    QVERIFY(d);
    d->SetViewingStyle(DisplayableImageData::SliceView);
    const double hkl[3] = { h, k, l };
    QVERIFY(d->AdjustSlicing(plane, true, hkl));
    vtkImagePlaneWidgetEx* p = d->SlicingPlanes[plane];
    QVERIFY(p->GetEnabled());
    // A plane tilted to the lattice cannot keep to the volume's axis-aligned slices, so the
    // restriction must be off while it is aligned and on again after its release.
    QVERIFY(!p->GetRestrictPlaneToVolume());
    double n[3], o[3];
    p->GetNormal(n);
    p->GetOrigin(o);
    // Adds up the axes whose letters occur in the name: "ca" is c* + a*, and "o" contains none of
    // them and stays at the origin.
    auto point = [](const QString& name, double q[3]) {
      for (int i = 0; i < 3; ++i)
        q[i] = (name.contains('a') ? AStar[i] : 0) + (name.contains('b') ? BStar[i] : 0) +
          (name.contains('c') ? CStar[i] : 0);
    };
    for (const QString& name : through.split(' '))
    {
      double q[3];
      point(name, q);
      // Component of the vector from the plane's origin to the point along the normal; it is zero
      // exactly when the point lies on the plane.
      const double off = n[0] * (q[0] - o[0]) + n[1] * (q[1] - o[1]) + n[2] * (q[2] - o[2]);
      QVERIFY2(std::fabs(off) < 1e-6, qPrintable(name + ": " + QString::number(off)));
    }
    // The lattice points off the plane are off it.
    double q[3];
    point(plane == 2 ? "c" : plane == 0 ? "o" : "o", q);
    // A zero normal would pass all the checks above, since every product would vanish. Requiring a
    // clear distance for a point off the plane excludes that.
    QVERIFY(std::fabs(n[0] * (q[0] - o[0]) + n[1] * (q[1] - o[1]) + n[2] * (q[2] - o[2])) > 10);

    // Released, the plane goes back to its orientation and middle slice.
    QVERIFY(d->AdjustSlicing(plane, false, hkl));
    QCOMPARE(p->GetPlaneOrientation(), plane);
    QCOMPARE(p->GetSliceIndex(), 16);
    QVERIFY(p->GetRestrictPlaneToVolume());
  }

  void refusesDegenerateLatticePlanes()
  {
    VolumePtr d = open();
    QVERIFY(d);
    d->SetViewingStyle(DisplayableImageData::SliceView);
    vtkImagePlaneWidgetEx* p = d->SlicingPlanes[0];
    double before[3];
    p->GetOrigin(before);
    // None of these fixes one plane: three infinite cuts meet no axis, two zeros leave the tilt
    // open because both cuts are the origin, and NaN is no position at all.
    const double triples[][3] = { { DBL_MAX, DBL_MAX, DBL_MAX }, { 0, 0, 1 }, { 0, 0, DBL_MAX },
      { NAN, 1, 1 } };
    for (const auto& t : triples)
    {
      QVERIFY(!d->AdjustSlicing(0, true, t));
      // A refusal also switches the plane off, and its origin must stay where it was, so no
      // half-finished alignment remains.
      QVERIFY(!p->GetEnabled());
      double after[3];
      p->GetOrigin(after);
      QCOMPARE(after[0], before[0]);
      QCOMPARE(after[2], before[2]);
    }
    // A zero axis refuses every triple.
    d->SetStarVector(0, 0, 0, 1);
    const double ok[3] = { 1, 1, 1 };
    // This triple works with the normal lattice, as the test above shows, so the zero b* is the
    // only reason for the refusal.
    QVERIFY(!d->AlignPlaneToHKL(0, ok));
  }

  void deletingTheCurrentVolumeKeepsTheListConsistent()
  {
    VolumePtr first = open();
    // Held by a plain pointer because the test removes it itself; a VolumePtr would try to remove
    // it a second time.
    DisplayableImageData* second = DisplayableImageData::NewFromSource(
      fixture.toLocal8Bit().constData(), 205);
    QVERIFY(first && second);
    window->m_scene->AddDisplayable(second);
    second->SetViewingStyle(DisplayableImageData::SliceView);
    // Makes sure the planes are live at the time of removal, so the removal has to detach enabled
    // widgets and not just idle ones.
    QVERIFY(enabled(second->SlicingPlanes[1]));
    window->m_scene->RemoveDisplayable(second);
    QCOMPARE(window->m_listView->currentItem(), static_cast<QTreeWidgetItem*>(first->ListItem));
    // Draws once more so that anything the removed volume left behind in the scene would be
    // touched here.
    window->m_scene->Render();
  }

  void screenshotOfTheRenderedVolume()
  {
    VolumePtr d = open();
    QVERIFY(d);
    d->SetHardwareAccelerationType(DisplayableImageData::GraphicsCardTexture);
    d->ShowOutline(true);
    auto img = grab();
    save(img, "volume.png");
    QVERIFY(litPixels(img) > 1000);

    d->SetViewingStyle(DisplayableImageData::SphereView);
    auto sphere = grab();
    save(sphere, "sphere.png");
    QVERIFY(litPixels(sphere) > 1000);

    d->SetViewingStyle(DisplayableImageData::SliceView);
    auto slices = grab();
    save(slices, "slices.png");
    QVERIFY(litPixels(slices) > 1000);

    // The pole figure keeps its own camera; a thick shell through the first lattice points.
    d->SetThickness(6);
    // Together with the thickness this gives a shell from 13 to 19 degrees, with radii of about
    // 464 and 676.
    d->Set2Theta(16);
    d->SetViewingStyle(DisplayableImageData::PoleFigureView);
    auto pole = grab(false);
    save(pole, "polefigure.png");
    QVERIFY(litPixels(pole) > 100);
  }
};

// Supplies main, which creates the application object and runs the class's tests. The class is
// defined in a .cpp file, so the moc output has to be included below it.
QTEST_MAIN(VolumeGuiTest)
#include "tst_volume_gui.moc"
