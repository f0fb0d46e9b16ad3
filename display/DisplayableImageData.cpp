/*
 * Turns one source, a volume file or a series of detector frames, into a scene object with several
 * viewing styles. A factory constructs the object and reads the source, then FinishVolume builds
 * outline, pipeline, panels and style; a step that fails sets ConstructionFailed, and the factory
 * deletes the object and returns null. Source feeds the slicing planes directly and the volume
 * mappers through the 8-bit ShiftScale, from which a stencil between two spheres cuts the shell.
 * Planes, sphere, box and plots are widgets, switched on only when the host has an interactor.
 */
#include "DisplayableImageData.h"
#include "vtkVolumePropertyGUI.h"
#include "vtkVolumeRayCastMapperGUI.h"

#include "DialogSeam.h"
#include "DisplayHost.h"
#include "DisplayableImageDataGUI.h"
#include "QDisplayableListItem.h"
#include "ReciprocalGeometry.h"
#include "SourceGeometry.h"
#include "TransferFuncEditor.h"
#include "vtkBrukerXMLImageDataReader.h"
#include "vtkBrukerReader.h"
#include "vtkMarCCDReader.h"
#include "vtkRigakuDTrekReader.h"
#include "vtkRigakuRAXISReader.h"
#include "vtkDiffractionImageReader.h"
#include "vtkBoxWidgetEx.h"
#include "vtkImagePlaneWidgetEx.h"
#include "vtkImageSphereWidget.h"
#include "vtkStoeReader.h"
#include "vtkStoeReaderGUI.h"
#include "vtkUnifiedReaderGUI.h"

#include <QCoreApplication>
#include <QTreeWidget>
#include <QVTKInteractor.h>

#include <vtkActor.h>
#include <vtkAssembly.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellPicker.h>
#include <vtkDataObject.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkImageStencil.h>
#include <vtkImplicitBoolean.h>
#include <vtkImplicitFunctionToImageStencil.h>
#include <vtkLineSource.h>
#include <vtkObjectFactory.h>
#include <vtkOutlineFilter.h>
#include <vtkPlanes.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphere.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtkTextProperty.h>
#include <vtkXYPlotActor.h>
#include <vtkXYPlotWidget.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr double RadToDeg = 57.295780490442965;

DisplayableImageData::TextureSupportProbe& textureProbe()
{
  // Empty until one is set; BuildPipeline then asks it instead of the GPU mapper.
  static DisplayableImageData::TextureSupportProbe probe;
  return probe;
}

DisplayHost* host()
{
  return DisplayHost::Current();
}

vtkRenderWindowInteractor* sceneInteractor()
{
  return host()->Interactor();
}

// Gives a widget the scene's interactor and renderer; false when there is no interactor.
bool PutOnScene(vtkInteractorObserver* w)
{
  vtkRenderWindowInteractor* i = sceneInteractor();
  if (!i)
    return false;
  w->SetInteractor(i);
  w->SetDefaultRenderer(host()->Renderer());
  return true;
}

vtkCamera* sceneCamera()
{
  return host()->Camera();
}

}

// ------------------------------------------------------------------------------------------
// Construction and destruction

DisplayableImageData* DisplayableImageData::New()
{
  if (vtkObject* o = vtkObjectFactory::CreateInstance("DisplayableImageData"))
    return static_cast<DisplayableImageData*>(o);
  // Kind 0 is not TopLevelItem, so the base makes no row, assembly or panel, and the object stays
  // marked as failed. Volumes with data come from NewFromSource and NewRegion.
  auto* d = new DisplayableImageData(0);
  d->InitializeObjectBase();
  d->ConstructionFailed = true;
  return d;
}

DisplayableImageData::DisplayableImageData(int kind)
  : Displayable(kind)
{
  ShiftScale->SetOutputScalarTypeToUnsignedChar();
  // Values beyond the intensity window become 0 or 255 instead of wrapping around.
  ShiftScale->ClampOverflowOn();

  // Only the voxels between the two spheres pass: inside the outer and not inside the inner one.
  ShellFunction->SetOperationTypeToDifference();
  // Difference subtracts the later functions from the first, so the outer sphere has to be added
  // first. UpdateShellRadii adds the inner one once its radius is known.
  ShellFunction->AddFunction(OuterSphere);
  ShellStencilSource->SetInput(ShellFunction);
  ShellStencil->SetInputConnection(ShiftScale->GetOutputPort());
  ShellStencil->SetStencilConnection(ShellStencilSource->GetOutputPort());
  ShellStencil->ReverseStencilOff();
  // Voxels that the stencil leaves out become 0, the lowest value of the 8-bit data.
  ShellStencil->SetBackgroundColor(0, 0, 0, 0);

  ClipCallback->SetCallback(ClipToVOIBox);
  ClipCallback->SetClientData(this);

  ViewingStyle = host()->ViewingStyle();
  HardwareAccelerationType = host()->HardwareAccelerationType();
  if (ListItem)
    ListItem->setText(1, QStringLiteral("Volumetric"));

  RegionCallback->SetCallback(RequestRegion);
  RegionCallback->SetClientData(this);

  VOIBox->RotationEnabledOn();
  PutOnScene(VOIBox);
}

DisplayableImageData::~DisplayableImageData()
{
  // The panels that edit this volume go first, while everything they edit still exists: the
  // removal of the row further down moves the focus, and an edited field that loses it would
  // otherwise run its slot on a volume that is half gone. A field's unconfirmed edit is dropped.
  delete ImageDataGUI;
  ImageDataGUI = nullptr;
  delete RayCastPanel;
  RayCastPanel = nullptr;
  delete PropertyPanel;
  PropertyPanel = nullptr;
  // The widgets leave the interactor before they are released.
  using Observer = vtkInteractorObserver*;
  for (Observer w : { Observer(SphereWidget), Observer(SlicingPlanes[0]), Observer(SlicingPlanes[1]),
         Observer(SlicingPlanes[2]), Observer(AveragePlotWidget), Observer(MaximumPlotWidget),
         Observer(VOIBox) })
    if (w && w->GetInteractor())
      w->SetEnabled(0);
  // A region shares the dialog of its parent, so it is released by count and not deleted.
  if (ReaderDialog)
    ReaderDialog->UnRegister();
}

// ------------------------------------------------------------------------------------------
// Factories

bool DisplayableImageData::IsSourceTypeAvailable(int sourceType)
{
  switch (sourceType)
  {
    case VolumeFile:
    case BrukerFrames:
    case StoeFrames:
    case MarFrames:
    case RigakuRAXISFrames:
    case RigakuDTrekFrames:
      return true;
    default:
      return false;
  }
}

void DisplayableImageData::SetTextureSupportProbe(TextureSupportProbe probe)
{
  textureProbe() = std::move(probe);
}

// Returns a volume that the caller owns, or null when the reading, the dialog or the building
// failed. The refusal, which may be null, is filled for a volume file that its reader could not
// open; a null or empty file name fails without touching it.
DisplayableImageData* DisplayableImageData::NewFromSource(
  const char* fileName, int sourceType, Refusal* refusal)
{
  auto* d = new DisplayableImageData(TopLevelItem);
  d->InitializeObjectBase();
  if (!d->ConstructionFailed)
  {
    if (sourceType == VolumeFile)
      d->ReadVolumeFile(fileName, refusal);
    else if (sourceType == StoeFrames)
      d->ReadStoeFrames(nullptr, nullptr, -1.0);
    else
    {
      // Made before ReadFrames, which treats a missing dialog as a failure, and kept with the
      // volume so that its regions can start from the same settings.
      d->ReaderDialog = new vtkUnifiedReaderGUI(host()->DialogParent());
      d->ReadFrames(sourceType);
    }
  }
  if (!d->ConstructionFailed && d->Source)
    d->FinishVolume(nullptr);
  // Tested a second time because FinishVolume can fail after a successful read.
  if (d->ConstructionFailed || !d->Source)
  {
    d->Delete();
    return nullptr;
  }
  return d;
}

// Reads the parent's frames again for the box in bounds. FinishVolume is given the parent so that
// the new volume can take over its window and colours. Null bounds, or a parent that is null or
// has no source, give null.
DisplayableImageData* DisplayableImageData::NewRegion(
  DisplayableImageData* parent, const double bounds[6])
{
  auto* d = new DisplayableImageData(TopLevelItem);
  d->InitializeObjectBase();
  if (!d->ConstructionFailed)
    d->ReadRegion(parent, bounds);
  if (!d->ConstructionFailed && d->Source)
    d->FinishVolume(parent);
  if (d->ConstructionFailed || !d->Source)
  {
    d->Delete();
    return nullptr;
  }
  return d;
}

void DisplayableImageData::AttachReaderCommands(vtkAlgorithm* reader) const
{
  host()->AttachProgressObservers(reader);
}

void DisplayableImageData::ReadVolumeFile(const char* fileName, Refusal* refusal)
{
  if (!fileName || !*fileName)
  {
    ConstructionFailed = true;
    return;
  }
  vtkBrukerXMLImageDataReader* reader = vtkBrukerXMLImageDataReader::New();
  reader->SetFileName(fileName);
  AttachReaderCommands(reader);
  reader->Update();
  // Update returns nothing, so failure shows in the error code; the cast also turns away a reader
  // that ended without an image.
  if (reader->GetErrorCode() != 0 || !vtkImageData::SafeDownCast(reader->GetOutputDataObject(0)))
  {
    // Taken from the reader before it is deleted.
    if (refusal)
      *refusal = { reader->GetRefusal(), reader->GetRefusedAsNoVolumeFile() };
    reader->Delete();
    std::printf("Error in reading Vti file\n");
    std::fflush(stdout);
    ConstructionFailed = true;
    return;
  }
  // The row shows the part after the last slash: "/data/a.ruv" is listed as "a.ruv", and a name
  // without a slash is used whole.
  const char* slash = std::strrchr(fileName, '/');
  SetName(slash ? slash + 1 : fileName);
  CreateStarAxes(reader->Axis_x, reader->Axis_y, reader->Axis_z);
  // Takes over the reference from New. Source is set last because the failing path deletes the
  // reader itself; set earlier, it would be deleted a second time by the destructor.
  Source = reader;
}

// The caller owns the reader it gets. Null, for a null or unlisted name, counts as a failure with
// both callers. Stoe frames are not listed because ReadStoeFrames makes their reader.
vtkDiffractionImageReader* DisplayableImageData::NewFrameReader(const char* className)
{
  // Only the frame readers of this build; the others make no volume.
  if (!className)
    return nullptr;
  if (std::strcmp(className, "vtkBrukerReader") == 0)
    return vtkBrukerReader::New();
  if (std::strcmp(className, "vtkRigakuDTrekReader") == 0)
    return vtkRigakuDTrekReader::New();
  if (std::strcmp(className, "vtkRigakuRAXISReader") == 0)
    return vtkRigakuRAXISReader::New();
  if (std::strcmp(className, "vtkMarCCDReader") == 0)
    return vtkMarCCDReader::New();
  return nullptr;
}

void DisplayableImageData::ReadFrames(int sourceType)
{
  const char* className = nullptr;
  switch (sourceType)
  {
    case BrukerFrames:
      className = "vtkBrukerReader";
      break;
    case MarFrames:
      className = "vtkMarCCDReader";
      break;
    case RigakuRAXISFrames:
      className = "vtkRigakuRAXISReader";
      break;
    case RigakuDTrekFrames:
      className = "vtkRigakuDTrekReader";
      break;
    default: // Stoe frames (ReadStoeFrames) and unknown codes
      break;
  }
  vtkDiffractionImageReader* reader = NewFrameReader(className);
  if (!reader || !ReaderDialog)
  {
    if (reader)
      reader->Delete();
    ConstructionFailed = true;
    return;
  }
  // The reader runs only after its dialog was accepted. A cancelled dialog is handled like a
  // failed read: the reader is deleted and the factory returns null.
  ReaderDialog->SetReader(reader);
  DialogSeam::Exec(*ReaderDialog);
  if (!ReaderDialog->IsAccepted())
  {
    reader->Delete();
    ConstructionFailed = true;
    return;
  }
  SetName(ReaderDialog->GetDataDirectoryName().toUtf8().constData());
  UpdateFrameReader(reader);
}

// Takes the reader over from the caller: it becomes Source on success and is deleted on failure,
// so the caller must not use it afterwards.
void DisplayableImageData::UpdateFrameReader(vtkDiffractionImageReader* reader)
{
  AttachReaderCommands(reader);
  reader->Update();
  if (reader->GetErrorCode() != 0 || !vtkImageData::SafeDownCast(reader->GetOutputDataObject(0)))
  {
    reader->Delete();
    ConstructionFailed = true;
    return;
  }
  CreateStarAxes(reader->aStar, reader->bStar, reader->cStar);
  Source = reader;
}

void DisplayableImageData::ReadRegion(DisplayableImageData* parent, const double bounds[6])
{
  if (!parent || !parent->Source || !bounds)
  {
    ConstructionFailed = true;
    return;
  }
  // The reader class and the Ewald radius of the parent, by the class of its source.
  static const char* const frameClasses[] = { "vtkBrukerReader", "vtkRigakuDTrekReader",
    "vtkStoeReader", "vtkMarCCDReader", "vtkRigakuRAXISReader" };
  std::string className;
  // A volume file carries the name of the class that once read its frames, and that name must
  // match exactly. A live reader is asked by IsA, which also accepts derived classes. If nothing
  // matches, className stays empty and the region is refused below.
  if (auto* file = vtkBrukerXMLImageDataReader::SafeDownCast(parent->Source))
  {
    for (const char* c : frameClasses)
      if (std::strcmp(file->SourceClass, c) == 0)
        className = c;
  }
  else
  {
    for (const char* c : frameClasses)
      if (parent->Source->IsA(c))
      {
        className = c;
        break;
      }
  }
  double* axes[3];
  double radius = -1.0, waveLength = 0.0; // stays -1 for a source without geometry
  SourceGeometry::Get(parent->Source, axes, radius, waveLength);
  if (className.empty())
  {
    auto* file = vtkBrukerXMLImageDataReader::SafeDownCast(parent->Source);
    RefuseRegion(parent, file ? file->SourceClass : parent->Source->GetClassName());
    return;
  }
  if (className == "vtkStoeReader")
  {
    ReadStoeFrames(parent, bounds, radius);
    return;
  }

  // The parent's dialog keeps the folder, the scans and the settings chosen for the parent.
  if (ReaderDialog)
    ReaderDialog->UnRegister();
  if (parent->ReaderDialog)
  {
    // The dialog still counts as accepted from the parent's own reading; without the reset,
    // closing it now could pass for a new acceptance.
    parent->ReaderDialog->SetAccepted(false);
    // The region takes its own count on the dialog, so either volume can go first.
    ReaderDialog = parent->ReaderDialog->Register();
  }
  else
    ReaderDialog = new vtkUnifiedReaderGUI(host()->DialogParent());

  vtkDiffractionImageReader* reader = NewFrameReader(className.c_str());
  if (!reader)
  {
    RefuseRegion(parent, className.c_str());
    return;
  }
  // A negative radius means that the parent's source gave no geometry; the reader then keeps its
  // own value.
  if (radius >= 0)
    reader->Radius = radius;
  reader->SetVolumeBounds(bounds);
  ReaderDialog->SetReader(reader);
  DialogSeam::Exec(*ReaderDialog);
  if (!ReaderDialog->IsAccepted())
  {
    reader->Delete();
    ConstructionFailed = true;
    return;
  }
  // Counted after the dialog, so a cancelled region uses up no number, while one refused for its
  // grid below does. The first region of "lys" becomes "lys_R1", the next "lys_R2".
  ++parent->RegionCount;
  const char* parentName = parent->GetName();
  const std::string name =
    std::string(parentName ? parentName : "") + "_R" + std::to_string(parent->RegionCount);
  // Named before the grid test, whose warning quotes the name.
  SetName(name.c_str());
  if (!RegionGridUsable(reader))
  {
    reader->Delete();
    ConstructionFailed = true;
    return;
  }
  UpdateFrameReader(reader);
}

void DisplayableImageData::RefuseRegion(DisplayableImageData* parent, const char* readerClass)
{
  const char* name = parent->GetName();
  DialogSeam::Warning(host()->DialogParent(),
    QCoreApplication::translate("DisplayableImageData", "Reload within VOI"),
    QCoreApplication::translate("DisplayableImageData",
      "A region of %1 cannot be read again: its frames were read by %2, which this program "
      "does not have.")
      .arg(QString::fromUtf8(name ? name : ""), QString::fromUtf8(readerClass ? readerClass : "")));
  ConstructionFailed = true;
}

bool DisplayableImageData::RegionGridUsable(vtkReciprocalVolumeReader* reader)
{
  // The information pass settles the grid before the full Update is asked for, so an unusable box
  // is turned away early. A grid of 40 x 1 x 30 brings the warning; a reader error returns false
  // without one. The reader stays with the caller either way.
  reader->UpdateInformation();
  if (reader->GetErrorCode() != 0)
    return false;
  const int* n = reader->Dimensions;
  if (n[0] >= 2 && n[1] >= 2 && n[2] >= 2)
    return true;
  const char* name = GetName();
  DialogSeam::Warning(host()->DialogParent(),
    QCoreApplication::translate("DisplayableImageData", "Reload within VOI"),
    QCoreApplication::translate("DisplayableImageData",
      "The region %1 would be %2 x %3 x %4 voxels, which is no volume: a region needs at least "
      "2 voxels along each axis. Draw a larger box or choose a larger sampling factor.")
      .arg(QString::fromUtf8(name ? name : ""))
      .arg(n[0])
      .arg(n[1])
      .arg(n[2]));
  return false;
}

// Serves a new volume, with null parent and bounds, as well as a region. The smart pointer frees
// the reader on the early returns, so unlike in ReadFrames no path deletes it by hand.
void DisplayableImageData::ReadStoeFrames(DisplayableImageData* parent, const double bounds[6], double radius)
{
  vtkSmartPointer<vtkStoeReader> reader = vtkSmartPointer<vtkStoeReader>::New();
  if (parent)
  {
    if (radius >= 0)
      reader->m_radius = radius;
    reader->SetVolumeBounds(bounds);
  }
  std::string name;
  {
    // The dialog lives in this block alone: it is gone before the reader starts its work, so the
    // folder name is copied out first.
    vtkStoeReaderGUI dialog(host()->DialogParent());
    dialog.SetReader(reader);
    // A region of a volume read from Stoe frames starts on those frames and their crs file.
    if (parent)
      dialog.StartFrom(vtkStoeReader::SafeDownCast(parent->Source));
    DialogSeam::Exec(dialog);
    if (!dialog.IsAccepted())
    {
      ConstructionFailed = true;
      return;
    }
    name = dialog.GetDataDirectory().toStdString();
  }
  if (parent)
  {
    ++parent->RegionCount;
    const char* parentName = parent->GetName();
    name = std::string(parentName ? parentName : "") + "_R" + std::to_string(parent->RegionCount);
  }
  SetName(name.c_str());
  if (parent && !RegionGridUsable(reader))
  {
    ConstructionFailed = true;
    return;
  }
  AttachReaderCommands(reader);
  reader->Update();
  if (reader->GetErrorCode() != 0 || !vtkImageData::SafeDownCast(reader->GetOutputDataObject(0)))
  {
    ConstructionFailed = true;
    return;
  }
  CreateStarAxes(reader->aStar, reader->bStar, reader->cStar);
  // The smart pointer drops its reference on return; this extra one belongs to Source and is given
  // back by the base destructor.
  reader->Register(nullptr);
  Source = reader;
}

// Needs Source to be set. BuildPipeline comes before the volume parts are added because it creates
// Volume, ShellVolume and the editor. The viewing style follows once they are in the assembly,
// since it resets the camera to the visible props, and the volume panel is made last, for a volume
// that is complete.
void DisplayableImageData::FinishVolume(DisplayableImageData* parent)
{
  vtkNew<vtkOutlineFilter> outline;
  outline->SetInputConnection(Source->GetOutputPort(0));
  vtkNew<vtkPolyDataMapper> outlineMapper;
  outlineMapper->SetInputConnection(outline->GetOutputPort());
  Outline = vtkSmartPointer<vtkActor>::New();
  Outline->SetMapper(outlineMapper);
  Outline->GetProperty()->SetColor(1.0, 1.0, 1.0);
  Outline->SetVisibility(0);
  Assembly->AddPart(Outline);

  BuildPipeline();
  if (ConstructionFailed)
    return;
  // A region starts from its parent's window and colours.
  if (parent && parent->TransferFunctionEditor && TransferFunctionEditor)
    TransferFunctionEditor->CopyFrom(parent->TransferFunctionEditor);

  Assembly->AddPart(Volume);
  Assembly->AddPart(ShellVolume);
  SetUpViewingStyle();
  BuildVolumePanel();
}

// ------------------------------------------------------------------------------------------
// Geometry of the source

vtkImageData* DisplayableImageData::GetImageData() const
{
  return vtkImageData::SafeDownCast(GetOutput());
}

// Converts axis i from scene units to reciprocal units. The Ewald sphere's radius stands for 1 /
// wavelength, so a component is divided by radius in voxels times spacing times wavelength: with
// 500, 1 and 0.5 the factor is 250, and a component of 25 reads 0.1. A source without geometry
// gives zeros, an index outside 0 to 2 null. The result lies in a buffer that the next call
// overwrites.
double* DisplayableImageData::GetStarVector(int i)
{
  if (i < 0 || i > 2)
    return nullptr;
  double* axes[3];
  double radius = 0, waveLength = 0;
  if (!SourceGeometry::Get(Source, axes, radius, waveLength))
  {
    std::fill(StarVectorBuffer, StarVectorBuffer + 3, 0.0);
    return StarVectorBuffer;
  }
  for (int k = 0; k < 3; ++k)
  {
    const double factor = radius * waveLength * Spacing[k];
    const double v = factor != 0.0 ? axes[i][k] / factor : 0.0;
    // Infinite and undefined quotients are shown as 0 too.
    StarVectorBuffer[k] = std::isfinite(v) ? v : 0.0;
  }
  return StarVectorBuffer;
}

void DisplayableImageData::SetStarVector(double x, double y, double z, int i)
{
  double* axes[3];
  double radius = 0, waveLength = 0;
  if (!SourceGeometry::Get(Source, axes, radius, waveLength))
    return;
  // The inverse of GetStarVector: with the factor 250, a value of 0.1 is stored as 25. An index
  // outside 0 to 2 stores nothing, yet the lines and widgets below are still brought in line with
  // the source.
  if (i >= 0 && i <= 2)
  {
    const double v[3] = { x, y, z };
    double w[3];
    for (int k = 0; k < 3; ++k)
      w[k] = v[k] * radius * waveLength * Spacing[k];
    SourceGeometry::SetAxis(Source, w, i);
  }
  // The pointers in axes were fetched before SetAxis, so they must refer to the source's own
  // storage for the new values to arrive here.
  for (int k = 0; k < 3; ++k)
    if (StarAxisSources[k])
      StarAxisSources[k]->SetPoint2(axes[k]);
  // Every read-out and intercept follows the new axes.
  if (SphereWidget)
    SphereWidget->SetReciprocalAxes(axes[0], axes[1], axes[2]);
  if (VOIBox)
    VOIBox->SetReciprocalAxes(axes[0], axes[1], axes[2]);
  for (vtkImagePlaneWidgetEx* p : SlicingPlanes)
    if (p)
      p->SetReciprocalAxes(axes[0], axes[1], axes[2]);
  DisplayHost::Current()->AxesChanged();
}

// Draws the three axes from the origin in red, green and blue. Lines from an earlier call leave
// the assembly first, so a repeated call does not pile them up, and a null axis becomes a line of
// no length.
void DisplayableImageData::CreateStarAxes(const double* a, const double* b, const double* c)
{
  const double* axes[3] = { a, b, c };
  static const double colours[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  for (int i = 0; i < 3; ++i)
  {
    if (StarAxisActors[i])
      Assembly->RemovePart(StarAxisActors[i]);
    StarAxisSources[i] = vtkSmartPointer<vtkLineSource>::New();
    StarAxisSources[i]->SetPoint1(0, 0, 0);
    if (axes[i])
      StarAxisSources[i]->SetPoint2(axes[i][0], axes[i][1], axes[i][2]);
    else
      StarAxisSources[i]->SetPoint2(0, 0, 0);
    StarAxisSources[i]->SetResolution(21);
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputConnection(StarAxisSources[i]->GetOutputPort());
    StarAxisActors[i] = vtkSmartPointer<vtkActor>::New();
    StarAxisActors[i]->SetMapper(mapper);
    StarAxisActors[i]->GetProperty()->SetColor(colours[i][0], colours[i][1], colours[i][2]);
    if (Assembly)
      Assembly->AddPart(StarAxisActors[i]);
  }
  UpdateStarAxesVisibility();
}

// ------------------------------------------------------------------------------------------
// Display pipeline

void DisplayableImageData::BuildTransferFunctionEditor(vtkVolumeProperty* property)
{
  // The editor sets the intensity window and the transfer functions from here on.
  TransferFunctionEditor = new TransferFuncEditor(360, 100, SecondSubPanel);
  SecondSubPanelLayout->insertWidget(0, TransferFunctionEditor);
  TransferFunctionEditor->SetDisplayable(this);
  // Volume and ShellVolume share this property, so what the editor sets colours both.
  TransferFunctionEditor->ApplyTo(property);
}

void DisplayableImageData::BuildVolumePanel()
{
  // At the top of the settings panel, above the editor.
  ImageDataGUI = new DisplayableImageDataGUI(SecondSubPanel);
  SecondSubPanelLayout->insertWidget(0, ImageDataGUI);
  ImageDataGUI->SetDisplayableImageData(this);
}

void DisplayableImageData::BuildPipeline()
{
  vtkImageData* image = GetImageData();
  double* axes[3] = { nullptr, nullptr, nullptr };
  double radiusVoxels = 0, waveLength = 0;
  // Checked before anything is built: without an image and its geometry there is nothing to scale
  // the widgets with.
  if (!image || !SourceGeometry::Get(Source, axes, radiusVoxels, waveLength))
  {
    ConstructionFailed = true;
    return;
  }
  vtkRenderWindowInteractor* interactor = sceneInteractor();

  // The 2-theta sphere.
  SphereWidget = vtkSmartPointer<vtkImageSphereWidget>::New();
  SphereWidget->SetInput(image);
  PutOnScene(SphereWidget);

  image->GetOrigin(Origin);
  image->GetSpacing(Spacing);
  int extent[6];
  image->GetExtent(extent);
  for (int i = 0; i < 3; ++i)
    Dimensions[i] = extent[2 * i + 1];
  // The source gives the radius in voxels, while widgets and spheres work in scene units: 500
  // voxels at a spacing of 0.5 make 250. The spacing along x stands for all three axes, so the
  // voxels are taken as cubes.
  EwaldRadius = radiusVoxels * Spacing[0];

  SphereWidget->SetEwaldRadius(EwaldRadius);
  SphereWidget->SetReciprocalAxes(axes[0], axes[1], axes[2]);
  VOIBox->SetReciprocalAxes(axes[0], axes[1], axes[2]);
  VOIBox->EwaldRadius = EwaldRadius;
  VOIBox->SetInputData(image);
  VOIBox->SetPlaceFactor(1.0);
  VOIBox->PlaceWidget();
  // The end of a drag on the box clips the volume; the box's own VOI event asks the host for a
  // region.
  VOIBox->AddObserver(vtkCommand::EndInteractionEvent, ClipCallback, 0.0f);
  VOIBox->AddObserver(VOIBox->VOIEventId, RegionCallback, 0.0f);

  ShiftScale->SetInputConnection(Source->GetOutputPort(0));
  // The stencil takes its grid from the volume; without it the stencil is empty.
  ShellStencilSource->SetInformationInput(image);

  RayCastMapper = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
  RayCastMapper->SetBlendModeToComposite();
  RayCastMapper->SetInputConnection(ShiftScale->GetOutputPort());
  vtkNew<vtkVolumeProperty> property;
  property->SetInterpolationTypeToLinear();

  vtkNew<vtkGPUVolumeRayCastMapper> gpu;
  vtkNew<vtkGPUVolumeRayCastMapper> shellGpu;
  vtkRenderWindow* window = host()->RenderWindow();
  // Volume and shell need a mapper each because their inputs differ. Without GPU support both
  // become CPU mappers, so TextureMapper is set either way, and a cast to the GPU class tells the
  // two cases apart; ChooseVolumeMapper and the panels depend on that.
  const bool supported = textureProbe() ? textureProbe()(window, property)
                                        : gpu->IsRenderSupported(window, property) != 0;
  if (supported)
  {
    std::printf("3D texture mapping is supported\n");
    TextureMapper = gpu.Get();
    ShellTextureMapper = shellGpu.Get();
  }
  else
  {
    std::printf("3D texture mapping is NOT supported\n");
    TextureMapper = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
    ShellTextureMapper = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
  }
  std::fflush(stdout);
  TextureMapper->SetInputConnection(ShiftScale->GetOutputPort());
  ShellTextureMapper->SetInputConnection(ShellStencil->GetOutputPort());

  BuildTransferFunctionEditor(property);

  Volume = vtkSmartPointer<vtkVolume>::New();
  Volume->SetProperty(property);
  // Runs once both mappers and Volume exist; a call before that returns without effect. The panels
  // come next because they edit the volume's property.
  ChooseVolumeMapper();
  BuildRenderingPanels();

  // Sphere and shell: the sphere starts through the volume centre, or at a quarter of the
  // volume's diagonal when the centre is nearer the reciprocal origin.
  double centre[3], quarter[3];
  for (int i = 0; i < 3; ++i)
  {
    centre[i] = Origin[i] + Dimensions[i] * Spacing[i] / 2.0;
    quarter[i] = Dimensions[i] * Spacing[i] / 4.0;
  }
  const double b = vtkMath::Norm(centre);
  const double c = vtkMath::Norm(quarter);
  // With an origin of -100, 200 voxels and a spacing of 1 along each axis, the centre lies at 0
  // and the quarter vector is (50, 50, 50), so the radius becomes 86.6.
  SphereWidget->SetSphereRadius(b > c ? b : c);
  if (interactor)
    SphereWidget->Off();
  double sphereCentre[3];
  SphereWidget->GetCenter(sphereCentre);
  InnerSphere->SetCenter(sphereCentre);
  OuterSphere->SetCenter(sphereCentre);
  // Read back after the radius was set, so that the angle, the sphere and the shell built from the
  // angle agree from the start.
  TwoTheta = GetSphereTwoTheta();
  UpdateShellRadii();

  ShellVolume = vtkSmartPointer<vtkVolume>::New();
  ShellVolume->SetProperty(property);
  ShellVolume->SetMapper(ShellTextureMapper);
  // Hidden until the pole figure style shows it.
  ShellVolume->SetVisibility(0);

  // Slicing planes.
  vtkNew<vtkCellPicker> picker;
  picker->SetTolerance(0.005);
  static const char keys[3] = { 'x', 'y', 'z' };
  for (int i = 0; i < 3; ++i)
  {
    SlicingPlanes[i] = vtkSmartPointer<vtkImagePlaneWidgetEx>::New();
    vtkImagePlaneWidgetEx* p = SlicingPlanes[i];
    p->PlaneIndex = i;
    p->SetReciprocalAxes(axes[0], axes[1], axes[2]);
    p->DisplayTextOn();
    p->SetInputConnection(Source->GetOutputPort(0));
    p->SetPlaneOrientation(i);
    p->SetSliceIndex(Dimensions[i] / 2);
    p->SetPicker(picker);
    p->SetKeyPressActivationValue(keys[i]);
    // Each volume has planes of its own on the same three keys; the gate keeps a key press from
    // reaching the planes of the other volumes.
    p->SetKeyActivationGate([this] { return AnswersPlaneKeys(); });
    p->GetPlaneProperty()->SetColor(1, 0, 0);
    // All planes use the first one's lookup table, so equal intensities look equal on them. This
    // is why plane 0 has to be built first.
    if (i > 0)
      p->SetLookupTable(SlicingPlanes[0]->GetLookupTable());
    if (PutOnScene(p))
      p->SetEnabled(0);
  }

  if (ListItem)
    ListItem->setText(2,
      QString::asprintf("%d x %d x %d", Dimensions[0], Dimensions[1], Dimensions[2]));

  BuildPlots();
}

// Builds the average plot, then the maximum plot, from the curves of a frame reader. For another
// source, or one without bins, plots and widgets stay null, and SetUpViewingStyle then refuses the
// plot styles.
void DisplayableImageData::BuildPlots()
{
  auto* reader = vtkDiffractionImageReader::SafeDownCast(Source);
  if (!reader || !reader->Plot1D || !reader->Plot1DAverage || !reader->Plot1DMaximum ||
    reader->NumberOfPlot1DBins <= 0)
    return;
  const int n = reader->NumberOfPlot1DBins;
  const double lo = reader->Plot1DTwoThetaRange[0];
  const double hi = reader->Plot1DTwoThetaRange[1];
  for (int which = 0; which < 2; ++which)
  {
    const double* values = which == 0 ? reader->Plot1DAverage : reader->Plot1DMaximum;
    vtkNew<vtkDoubleArray> x;
    vtkNew<vtkDoubleArray> y;
    x->SetNumberOfValues(n);
    y->SetNumberOfValues(n);
    for (int i = 0; i < n; ++i)
    {
      // Spreads the bins so that the first falls on lo and the last on hi: 5 bins from 0 to 0.4
      // rad lie at 0, 0.1, 0.2, 0.3 and 0.4. A single bin sits at lo, which avoids a division by
      // zero.
      const double t = n > 1 ? i * (hi - lo) / (n - 1) + lo : lo;
      x->SetValue(i, t * RadToDeg);
      y->SetValue(i, values[i]);
    }
    vtkNew<vtkFieldData> field;
    field->AddArray(x);
    field->AddArray(y);
    vtkNew<vtkDataObject> data;
    data->SetFieldData(field);

    vtkSmartPointer<vtkXYPlotActor>& plot = which == 0 ? AveragePlot : MaximumPlot;
    plot = vtkSmartPointer<vtkXYPlotActor>::New();
    plot->AddDataObjectInput(data);
    plot->SetTitle(which == 0 ? "1D X-ray Diffraction Plot Average"
                              : "1D X-ray Diffraction Plot Maximum");
    plot->SetXTitle("2-theta");
    plot->SetYTitle("Intensity");
    plot->SetWidth(0.95);
    plot->SetHeight(0.7);
    plot->SetPosition(0.025, 0.15);
    plot->SetXValuesToValue();
    // The components are the field's arrays in the order they were added, so x has to go in before
    // y.
    plot->SetDataObjectXComponent(0, 0);
    plot->SetDataObjectYComponent(0, 1);
    plot->SetXRange(lo * RadToDeg, hi * RadToDeg);
    if (which == 0)
      plot->SetYRange(reader->Plot1DAverageRange[0], reader->Plot1DAverageRange[1]);
    else
      plot->SetYRange(reader->Plot1DMaximumRange[0] - 10, reader->Plot1DMaximumRange[1] + 10);
    plot->ExchangeAxesOff();
    // The title above the plot's box, clear of the curve; "Intensity" along the y axis, left of
    // its tick labels.
    plot->AdjustTitlePositionOff();
    plot->SetTitlePosition(0.5, 0.9);
    plot->GetTitleTextProperty()->SetJustificationToCentered();
    plot->GetTitleTextProperty()->SetVerticalJustificationToBottom();
    plot->SetYTitlePositionToTop();

    vtkSmartPointer<vtkXYPlotWidget>& widget = which == 0 ? AveragePlotWidget : MaximumPlotWidget;
    widget = vtkSmartPointer<vtkXYPlotWidget>::New();
    widget->SetXYPlotActor(plot);
    if (vtkRenderWindowInteractor* i = sceneInteractor())
    {
      widget->SetInteractor(i);
      widget->SetEnabled(1);
      widget->SetEnabled(0);
    }
  }
}

// ------------------------------------------------------------------------------------------
// Viewing styles

void DisplayableImageData::EnablePlanes(bool on)
{
  for (vtkImagePlaneWidgetEx* p : SlicingPlanes)
    if (p && p->GetInteractor())
      p->SetEnabled(on ? 1 : 0);
}

void DisplayableImageData::EnableSphere(bool on)
{
  if (SphereWidget && SphereWidget->GetInteractor())
    SphereWidget->SetEnabled(on ? 1 : 0);
}

void DisplayableImageData::EnablePlot(vtkXYPlotWidget* w, bool on)
{
  if (w && w->GetInteractor())
    w->SetEnabled(on ? 1 : 0);
}

void DisplayableImageData::SetViewingStyle(int style)
{
  // Choosing the current style again leaves the camera where the user put it, since
  // SetUpViewingStyle would reset it.
  if (style == ViewingStyle)
    return;
  ViewingStyle = style;
  SetUpViewingStyle();
}

// Applies ViewingStyle from any earlier state: a case switches off what the other styles show,
// then turns on its own. Volume and shell are set without regard to IsVisible because their
// assembly hides them along with the row; widgets stand outside the assembly, so they are enabled
// only for a visible volume. The camera is reset to parallel projection first, which the pole
// figure then replaces with its own view.
void DisplayableImageData::SetUpViewingStyle()
{
  if (vtkRenderWindowInteractor* i = sceneInteractor())
    i->Enable();
  if (vtkCamera* camera = sceneCamera())
    camera->ParallelProjectionOn();
  host()->ResetCamera();

  const bool visible = IsVisible();
  auto showVolume = [this](bool on) {
    if (Volume)
      Volume->SetVisibility(on ? 1 : 0);
  };
  auto showShell = [this](bool on) {
    if (ShellVolume)
      ShellVolume->SetVisibility(on ? 1 : 0);
  };
  auto enableBox = [this](bool on) {
    if (VOIBox && VOIBox->GetInteractor())
      VOIBox->SetEnabled(on ? 1 : 0);
  };

  switch (ViewingStyle)
  {
    case ThreeDView:
      EnablePlanes(false);
      EnableSphere(false);
      EnablePlot(AveragePlotWidget, false);
      EnablePlot(MaximumPlotWidget, false);
      showShell(false);
      showVolume(true);
      // The box of a hidden volume stays away until the volume is shown again.
      if (ShowVOI && visible)
        enableBox(true);
      break;
    case SphereView:
      EnablePlanes(false);
      showVolume(false);
      enableBox(false);
      showShell(false);
      EnablePlot(AveragePlotWidget, false);
      EnablePlot(MaximumPlotWidget, false);
      EnableSphere(visible);
      break;
    case SliceView:
      showVolume(false);
      enableBox(false);
      showShell(false);
      EnableSphere(false);
      EnablePlot(AveragePlotWidget, false);
      EnablePlot(MaximumPlotWidget, false);
      EnablePlanes(visible);
      break;
    case PoleFigureView:
    {
      showVolume(false);
      enableBox(false);
      EnablePlanes(false);
      EnableSphere(false);
      EnablePlot(AveragePlotWidget, false);
      EnablePlot(MaximumPlotWidget, false);
      showShell(true);
      // The pole figure depends on perspective, so the parallel projection set above is taken back
      // before the camera is placed.
      if (vtkCamera* camera = sceneCamera())
        camera->ParallelProjectionOff();
      SetPoleFigureCamera((OuterSphere->GetRadius() + InnerSphere->GetRadius()) / 2.0);
      break;
    }
    case AveragePlotView:
    case MaximumPlotView:
    {
      vtkXYPlotWidget* shown = ViewingStyle == AveragePlotView ? AveragePlotWidget : MaximumPlotWidget;
      vtkXYPlotWidget* other = ViewingStyle == AveragePlotView ? MaximumPlotWidget : AveragePlotWidget;
      // Without that plot, the scene keeps what it showed instead of going empty.
      if (!shown)
        break;
      showVolume(false);
      enableBox(false);
      showShell(false);
      EnableSphere(false);
      EnablePlanes(false);
      EnablePlot(shown, visible);
      EnablePlot(other, false);
      break;
    }
    default:
      break;
  }
  UpdateStarAxesVisibility();
}

// Puts the camera on one pole of a sphere of radius c, looking through the centre, and clips from
// c to 2c so that only the far half is seen. With c = 100 and ZPositiveHemisphere it stands at z =
// -100 and shows z from 0 to 100. Perspective from the pole gives a stereographic projection; the
// equator, 100 away with a radius of 100, appears at 45 degrees and so just fits the view angle of
// 90.
void DisplayableImageData::SetPoleFigureCamera(double distance)
{
  vtkCamera* camera = sceneCamera();
  if (!camera)
    return;
  // A zero distance would put the camera on its focal point.
  const double c = distance > 0 ? distance : 1e-5;
  camera->SetFocalPoint(0, 0, 0);
  camera->SetPosition(0, 0, ZPositiveHemisphere ? -c : c);
  camera->SetViewUp(0, 1, 0);
  camera->SetViewAngle(90);
  camera->SetClippingRange(c, 2 * c);
}

void DisplayableImageData::ResetCameraForStyle()
{
  host()->ResetCamera();
  // The general reset moves the camera off the pole, so the pole figure places it again.
  if (ViewingStyle == PoleFigureView && OuterSphere && InnerSphere)
    SetPoleFigureCamera((OuterSphere->GetRadius() + InnerSphere->GetRadius()) / 2.0);
}

bool DisplayableImageData::AnswersPlaneKeys()
{
  // The keys act on the planes of the volume the user works on: the current one, when shown.
  if (!IsVisible())
    return false;
  QTreeWidget* list = host()->ObjectList();
  // Without a list or a row there is no current volume to compare with, and being shown is enough.
  return !list || !ListItem || list->currentItem() == ListItem;
}

// The base hides or shows the assembly, which covers volume, shell, outline and axis lines. The
// widgets are not part of it and are switched here, those of the current style alone. The box is
// switched off whenever the volume is hidden but comes back only if ShowVOI asks for it; the pole
// figure uses no widget.
void DisplayableImageData::SetVisibility(bool on)
{
  Displayable::SetVisibility(on);
  // A plane that its key showed in another style goes with its volume too.
  if (!on)
    EnablePlanes(false);
  switch (ViewingStyle)
  {
    case ThreeDView:
      if (VOIBox && VOIBox->GetInteractor() && (!on || ShowVOI))
        VOIBox->SetEnabled(on ? 1 : 0);
      break;
    case SphereView:
      EnableSphere(on);
      break;
    case SliceView:
      EnablePlanes(on);
      break;
    case AveragePlotView:
      EnablePlot(AveragePlotWidget, on);
      break;
    case MaximumPlotView:
      EnablePlot(MaximumPlotWidget, on);
      break;
    default:
      break;
  }
}

void DisplayableImageData::SetHardwareAccelerationType(int type)
{
  if (type == HardwareAccelerationType)
    return;
  HardwareAccelerationType = type;
  ChooseVolumeMapper();
}

void DisplayableImageData::ChooseVolumeMapper()
{
  if (!Volume)
    return;
  auto* gpu = vtkGPUVolumeRayCastMapper::SafeDownCast(TextureMapper);
  // Isosurface blending takes precedence over the acceleration type: a GPU mapper set to it stays
  // in use even when software ray casting is chosen. With a CPU mapper as TextureMapper, gpu is
  // null and the type alone decides.
  if (gpu && gpu->GetBlendMode() == vtkVolumeMapper::ISOSURFACE_BLEND)
    Volume->SetMapper(gpu);
  else if (HardwareAccelerationType == SoftwareRayCast && RayCastMapper)
    Volume->SetMapper(RayCastMapper);
  else if (HardwareAccelerationType != SoftwareRayCast && TextureMapper)
    Volume->SetMapper(TextureMapper);
}

void DisplayableImageData::BuildRenderingPanels()
{
  if (!SecondSubPanel || !SecondSubPanelLayout)
    return;
  RayCastPanel = new vtkVolumeRayCastMapperGUI(SecondSubPanel);
  SecondSubPanelLayout->addWidget(RayCastPanel, 0);
  // The GPU argument is null when the texture mapper is a CPU one.
  RayCastPanel->SetVolumeRayCastMapper(RayCastMapper,
    vtkGPUVolumeRayCastMapper::SafeDownCast(TextureMapper), Volume->GetProperty());
  // The callback holds this volume by pointer. That works because the destructor deletes the panel
  // before the rest of the volume goes.
  RayCastPanel->SetFunctionChangedCallback([this] { ChooseVolumeMapper(); });
  PropertyPanel = new vtkVolumePropertyGUI(SecondSubPanel);
  SecondSubPanelLayout->addWidget(PropertyPanel, 0);
  PropertyPanel->SetVolumeProperty(Volume->GetProperty());
}

void DisplayableImageData::ShowVOIBox(bool on)
{
  // Remembered even when no box can be enabled now, so that SetUpViewingStyle and SetVisibility
  // bring the box back later.
  ShowVOI = on;
  if (VOIBox && VOIBox->GetInteractor())
    VOIBox->SetEnabled(on ? 1 : 0);
}

void DisplayableImageData::ClipToVOIBox(vtkObject*, unsigned long, void* clientData, void*)
{
  auto* d = static_cast<DisplayableImageData*>(clientData);
  if (!d || !d->VOIBox)
    return;
  vtkNew<vtkPlanes> planes;
  // Turns the normals of the box inwards, and has to precede GetPlanes: mappers keep the side the
  // normals point to, so outward ones would cut away the inside of the box.
  d->VOIBox->InsideOutOn();
  d->VOIBox->GetPlanes(planes);
  // Both mappers take the planes, so the clipping survives a change of mapper. The shell's mapper
  // is left unclipped.
  if (d->RayCastMapper)
    d->RayCastMapper->SetClippingPlanes(planes);
  if (d->TextureMapper)
    d->TextureMapper->SetClippingPlanes(planes);
  host()->Render();
}

void DisplayableImageData::RequestRegion(vtkObject* caller, unsigned long eventId, void* clientData, void*)
{
  auto* d = static_cast<DisplayableImageData*>(clientData);
  vtkCallbackCommand* region = host()->RegionCommand();
  if (!d || !region)
    return;
  // The host's command serves whichever volume asks, so it is pointed at this one before it runs.
  region->SetClientData(d);
  region->Execute(caller, eventId, nullptr);
}

void DisplayableImageData::GetVolumeCenter(double c[3]) const
{
  for (int i = 0; i < 3; ++i)
    c[i] = Origin[i] + Dimensions[i] * Spacing[i] / 2.0;
}

// ------------------------------------------------------------------------------------------
// 2-theta sphere and shell

double DisplayableImageData::GetSphereTwoTheta() const
{
  return SphereWidget ? SphereWidget->GetTwoTheta() : 0.0;
}

void DisplayableImageData::UpdateShellRadii()
{
  using ReciprocalGeometry::RadiusOfTwoTheta;
  // The shell reaches half the thickness to either side: an angle of 20 and a thickness of 2 give
  // 19 to 21. Near the origin the inner angle can fall below 0, as with 0.5 and 2, where it is
  // -0.5; the inner radius is then 0.
  const double inner = TwoTheta - Thickness / 2.0;
  InnerSphere->SetRadius(inner > 0 ? RadiusOfTwoTheta(inner, EwaldRadius) : 0.0);
  OuterSphere->SetRadius(std::max(0.0, RadiusOfTwoTheta(TwoTheta + Thickness / 2.0, EwaldRadius)));
  // An inner sphere of radius 0 would still cut out its centre voxel: the shell is then a ball.
  ShellFunction->RemoveFunction(InnerSphere);
  // Added again only after the removal above, so repeated calls do not leave the sphere in the
  // function twice.
  if (InnerSphere->GetRadius() > 0)
    ShellFunction->AddFunction(InnerSphere);
}

void DisplayableImageData::Set2Theta(double theta)
{
  if (theta == TwoTheta)
    return;
  TwoTheta = theta;
  // Sphere and shell take the same new angle, so switching between their styles shows the same
  // 2-theta.
  if (SphereWidget)
    SphereWidget->SetTwoTheta(theta);
  UpdateShellRadii();
}

void DisplayableImageData::SetThickness(double t)
{
  if (t == Thickness)
    return;
  Thickness = t;
  UpdateShellRadii();
}

void DisplayableImageData::SetHemisphere(int sign)
{
  // A sign of 0 counts as the negative side. In the other styles the flag just waits until the
  // pole figure places its camera.
  ZPositiveHemisphere = sign > 0;
  if (ViewingStyle == PoleFigureView)
    SetPoleFigureCamera(ReciprocalGeometry::RadiusOfTwoTheta(TwoTheta, EwaldRadius));
}

// ------------------------------------------------------------------------------------------
// Slicing planes

void DisplayableImageData::ResetPlane(int i)
{
  if (i < 0 || i > 2 || !SlicingPlanes[i])
    return;
  vtkImagePlaneWidgetEx* p = SlicingPlanes[i];
  p->SetPlaneOrientation(i);
  p->SetSliceIndex(Dimensions[i] / 2);
  // Takes back the freedom that AlignPlaneToHKL gives to a tilted plane.
  p->RestrictPlaneToVolumeOn();
}

// Lays plane i along the lattice plane hkl. The axes are read from the ends of the drawn lines,
// which CreateStarAxes and SetStarVector keep in step with the source. Null indices, missing lines
// or indices that yield no rectangle return false and leave the plane where it was.
bool DisplayableImageData::AlignPlaneToHKL(int i, const double hkl[3])
{
  if (!hkl)
    return false;
  double axes[3][3];
  const double* axisPointers[3] = { axes[0], axes[1], axes[2] };
  for (int k = 0; k < 3; ++k)
  {
    if (!StarAxisSources[k])
      return false;
    StarAxisSources[k]->GetPoint2(axes[k]);
  }
  double origin[3], point1[3], point2[3];
  if (!ReciprocalGeometry::LatticePlaneRectangle(
        axisPointers, hkl, Origin, Dimensions, Spacing, origin, point1, point2))
    return false;
  // An index outside 0 to 2 still returns true once a rectangle was found, so the result tells
  // about the indices hkl and not about a plane having moved.
  if (i < 0 || i > 2 || !SlicingPlanes[i])
    return true;
  vtkImagePlaneWidgetEx* p = SlicingPlanes[i];
  p->SetOrigin(origin);
  p->SetPoint1(point1);
  p->SetPoint2(point2);
  // The widget follows the three corners only after this call.
  p->UpdatePlacement();
  // Keeps the widget from holding the tilted plane to the volume's bounds; ResetPlane restores the
  // limit.
  p->RestrictPlaneToVolumeOff();
  return true;
}

// With snap, the plane goes to hkl and is switched off when that fails, so no plane stays in view
// at a position that does not match the indices. Without snap, it returns to the middle of its
// axis and is switched on, and hkl is not used.
bool DisplayableImageData::AdjustSlicing(int i, bool snap, const double hkl[3])
{
  if (i < 0 || i > 2 || !SlicingPlanes[i])
    return false;
  vtkImagePlaneWidgetEx* p = SlicingPlanes[i];
  if (snap)
  {
    const bool r = AlignPlaneToHKL(i, hkl);
    if (p->GetInteractor())
      p->SetEnabled(r ? 1 : 0);
    return r;
  }
  ResetPlane(i);
  if (p->GetInteractor())
    p->SetEnabled(1);
  return true;
}

void DisplayableImageData::ShowStarAxes(bool on)
{
  if (!StarAxisActors[0] || !StarAxisActors[1] || !StarAxisActors[2])
    return;
  // The wish is kept apart from the actors' own visibility: a 1D plot can hide the lines, and
  // leaving it brings them back. GetStarAxesVisibility reports this wish, so it stays true while a
  // plot hides them.
  StarAxesShown = on;
  UpdateStarAxesVisibility();
}

bool DisplayableImageData::GetStarAxesVisibility() const
{
  if (!StarAxisActors[0] || !StarAxisActors[1] || !StarAxisActors[2])
    return false;
  return StarAxesShown;
}

void DisplayableImageData::UpdateStarAxesVisibility()
{
  // The lines would run across a 1D plot.
  const bool plot = (ViewingStyle == AveragePlotView && AveragePlotWidget) ||
    (ViewingStyle == MaximumPlotView && MaximumPlotWidget);
  for (vtkActor* a : StarAxisActors)
    if (a)
      a->SetVisibility(StarAxesShown && !plot ? 1 : 0);
}
