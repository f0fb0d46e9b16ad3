#pragma once
// The displayable of one reciprocal-space volume: its reader or volume file, the display
// pipeline built around it (intensity scaling, CPU and GPU volume rendering, outline, a*, b*, c*
// axes, 2-theta sphere and pole-figure shell, slicing planes, box of interest, 1D plots) and the
// viewing styles. Made only through its factories, which return null when construction fails.
#include "Displayable.h"

#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <string>

class vtkActor;
class vtkBoxWidgetEx;
class vtkCallbackCommand;
class vtkDiffractionImageReader;
class vtkFixedPointVolumeRayCastMapper;
class vtkImageData;
class vtkImagePlaneWidgetEx;
class vtkImageShiftScale;
class vtkImageStencil;
class vtkImplicitBoolean;
class vtkImplicitFunctionToImageStencil;
class vtkLineSource;
class vtkReciprocalVolumeReader;
class vtkRenderWindow;
class TransferFuncEditor;
class DisplayableImageDataGUI;
class vtkSphere;
class vtkImageSphereWidget;
class vtkVolume;
class vtkVolumeMapper;
class vtkVolumeProperty;
class vtkXYPlotActor;
class vtkXYPlotWidget;
class vtkUnifiedReaderGUI;
class vtkVolumePropertyGUI;
class vtkVolumeRayCastMapperGUI;

class DisplayableImageData : public Displayable
{
public:
  vtkTypeMacro(DisplayableImageData, Displayable);
  static const char* GetRevision() { return "DisplayableImageData $Revision: 1.53 $"; }

  enum SourceType
  {
    BrukerFrames = 200,
    StoeFrames = 201,
    MarFrames = 202,
    RigakuRAXISFrames = 203,
    RigakuDTrekFrames = 204,
    VolumeFile = 205
  };
  enum ViewingStyleType
  {
    ThreeDView = 0,
    SphereView = 1,
    SliceView = 2,
    PoleFigureView = 3,
    AveragePlotView = 4,
    MaximumPlotView = 5
  };
  enum HardwareAccelerationKind
  {
    SoftwareRayCast = 0,
    GraphicsCardTexture = 1
  };

  // For VTK's object model only: the object has no row, no panel and no source and is marked
  // failed; it is never listed or shown.
  static DisplayableImageData* New();

  // Why a volume file was refused: the reader's reason, and whether the file is no volume file at
  // all (none there, or not VTK XML image data) rather than a volume file that cannot be opened.
  struct Refusal
  {
    std::string Reason;
    bool NoVolumeFile = false;
  };
  // A volume read from frames (codes 200-204, fileName unused) or from a volume file (205).
  // Null when the dialog is cancelled, the reader fails, or the code is unknown or its reader is
  // not available in this build. When a volume file is refused, `refusal` receives why.
  static DisplayableImageData* NewFromSource(
    const char* fileName, int sourceType, Refusal* refusal = nullptr);
  // A volume re-read from the parent's frames inside bounds (xmin, ymin, zmin, xmax, ymax, zmax).
  static DisplayableImageData* NewRegion(DisplayableImageData* parent, const double bounds[6]);
  // Whether this build can make volumes of that source type (menu entries follow it).
  static bool IsSourceTypeAvailable(int sourceType);

  // Decides whether the window can run the GPU mapper; when not, the CPU mapper stands in.
  // Tests replace it; an empty function restores the mapper's own answer.
  using TextureSupportProbe = std::function<bool(vtkRenderWindow*, vtkVolumeProperty*)>;
  static void SetTextureSupportProbe(TextureSupportProbe probe);

  // Reciprocal axis 0, 1 or 2 in 1/Angstrom, in a buffer that the next call overwrites; null for
  // another index. Zeros when the geometry gives no conversion factor.
  double* GetStarVector(int i);
  // Stores axis i given in 1/Angstrom into the source and passes the axes on to the axis lines.
  void SetStarVector(double x, double y, double z, int i);
  void CreateStarAxes(const double* a, const double* b, const double* c);

  // Viewing styles and volume operations.
  void SetViewingStyle(int style);
  void SetVisibility(bool on) override;
  void SetHardwareAccelerationType(int type);
  // Gives Volume the mapper for the acceleration type, or the GPU mapper while it renders an
  // iso-surface, which the CPU mapper cannot.
  void ChooseVolumeMapper();
  void ShowVOIBox(bool on);
  static void ClipToVOIBox(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  // Hands the box's region request (its VOIEventId) to the host's region command, with this
  // volume as the command's client data.
  static void RequestRegion(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);
  void GetVolumeCenter(double c[3]) const;
  void Set2Theta(double theta);
  void SetThickness(double t);
  void SetHemisphere(int sign);
  void ResetPlane(int i);
  bool AlignPlaneToHKL(int i, const double hkl[3]);
  bool AdjustSlicing(int i, bool snap, const double hkl[3]);
  // The user's choice for the a*, b*, c* lines; a 1D plot style hides them while it is shown
  // and the choice comes back with the next style.
  void ShowStarAxes(bool on);
  bool GetStarAxesVisibility() const;
  // Resets the scene's camera for this volume's style: to the visible props, or, in the
  // pole-figure view, back to the pole-figure camera (which a plain reset would undo).
  void ResetCameraForStyle();

  // The source's output as image data, or null.
  vtkImageData* GetImageData() const;
  // Ewald radius in world units (Ewald radius in voxels times Spacing[0]).
  double GetEwaldRadius() const { return EwaldRadius; }
  // 2-theta (degrees) of the sphere widget's current radius.
  double GetSphereTwoTheta() const;

  int ViewingStyle = ThreeDView;
  int HardwareAccelerationType = GraphicsCardTexture;
  vtkNew<vtkImageShiftScale> ShiftScale;
  double TwoTheta = 10.0;
  double Thickness = 1.0;
  bool ZPositiveHemisphere = true;
  vtkNew<vtkSphere> OuterSphere;
  vtkNew<vtkSphere> InnerSphere;
  // The shell: inside OuterSphere and not inside InnerSphere.
  vtkNew<vtkImplicitBoolean> ShellFunction;
  vtkNew<vtkImplicitFunctionToImageStencil> ShellStencilSource;
  vtkNew<vtkImageStencil> ShellStencil;
  vtkSmartPointer<vtkVolume> Volume;
  vtkSmartPointer<vtkVolume> ShellVolume;
  // Widgets are switched off in the destructor before they are released.
  vtkSmartPointer<vtkImagePlaneWidgetEx> SlicingPlanes[3];
  vtkSmartPointer<vtkImageSphereWidget> SphereWidget;
  vtkSmartPointer<vtkFixedPointVolumeRayCastMapper> RayCastMapper;
  vtkSmartPointer<vtkVolumeMapper> TextureMapper;
  vtkSmartPointer<vtkVolumeMapper> ShellTextureMapper;
  vtkSmartPointer<vtkLineSource> StarAxisSources[3];
  vtkSmartPointer<vtkActor> StarAxisActors[3];
  vtkSmartPointer<vtkXYPlotActor> AveragePlot;
  vtkSmartPointer<vtkXYPlotWidget> AveragePlotWidget;
  vtkSmartPointer<vtkXYPlotActor> MaximumPlot;
  vtkSmartPointer<vtkXYPlotWidget> MaximumPlotWidget;
  vtkNew<vtkBoxWidgetEx> VOIBox;
  bool ShowVOI = false;
  int Dimensions[3] = { 0, 0, 0 };
  double Origin[3] = { 0, 0, 0 };
  double Spacing[3] = { 1, 1, 1 };
  vtkNew<vtkCallbackCommand> ClipCallback;
  vtkNew<vtkCallbackCommand> RegionCallback;
  // Shared with regions through its own count; released in the destructor.
  vtkUnifiedReaderGUI* ReaderDialog = nullptr;
  // In the settings panel; goes with it.
  TransferFuncEditor* TransferFunctionEditor = nullptr;
  // Children of SecondSubPanel (the volume panel above the editor, the rendering panels below
  // it); they go before the objects they edit.
  DisplayableImageDataGUI* ImageDataGUI = nullptr;
  vtkVolumeRayCastMapperGUI* RayCastPanel = nullptr;
  vtkVolumePropertyGUI* PropertyPanel = nullptr;

protected:
  explicit DisplayableImageData(int kind);
  ~DisplayableImageData() override;

private:
  DisplayableImageData(const DisplayableImageData&) = delete;
  void operator=(const DisplayableImageData&) = delete;

  // Volume file (205); the frame kinds go through ReadFrames.
  void ReadVolumeFile(const char* fileName, Refusal* refusal);
  void ReadFrames(int sourceType);
  void ReadRegion(DisplayableImageData* parent, const double bounds[6]);
  // Stoe frames have a dialog of their own, made for this volume or region and deleted after its
  // run: a region passes its parent, its bounds and the parent's radius (negative: none).
  void ReadStoeFrames(DisplayableImageData* parent, const double bounds[6], double radius);
  // Updates a frame reader accepted in the dialog and makes it the source; on failure the
  // reader is released and the object marked failed.
  void UpdateFrameReader(vtkDiffractionImageReader* reader);
  // Tells the user that no region can be read from the parent's frames, and why.
  void RefuseRegion(DisplayableImageData* parent, const char* readerClass);
  // Runs the information pass of a region's reader (its sampling factor applied) and tells
  // whether its grid is a volume: fewer than two voxels along an axis show nothing and are
  // refused with a box naming the region and its grid; a failed pass was reported by the reader.
  bool RegionGridUsable(vtkReciprocalVolumeReader* reader);
  static vtkDiffractionImageReader* NewFrameReader(const char* className);
  void AttachReaderCommands(vtkAlgorithm* reader) const;
  void FinishVolume(DisplayableImageData* parent);
  void BuildPipeline();
  void BuildPlots();
  void BuildTransferFunctionEditor(vtkVolumeProperty* property);
  void BuildVolumePanel();
  void BuildRenderingPanels();
  void UpdateShellRadii();
  void SetUpViewingStyle();
  void SetPoleFigureCamera(double distance);
  void EnablePlanes(bool on);
  void EnableSphere(bool on);
  void EnablePlot(vtkXYPlotWidget* w, bool on);
  // Whether the slicing planes' keys ('x', 'y', 'z') act on this volume's planes.
  bool AnswersPlaneKeys();
  void UpdateStarAxesVisibility();

  double EwaldRadius = 0.0;
  double StarVectorBuffer[3] = { 0, 0, 0 };
  bool StarAxesShown = true;
};
