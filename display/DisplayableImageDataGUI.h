#pragma once
// The settings panel of one volume, at the top of its settings panel: outline, viewing style,
// rendering path, box of interest and region re-reading, the 2-theta sphere and pole-figure
// shell, snapping of the three slicing planes to lattice planes, and a*, b*, c* with the direct
// cell they describe.
#include "ui_DisplayableImageDataGUI.h"

#include <QWidget>

#include <vtkNew.h>
#include <vtkWeakPointer.h>

class DisplayableImageData;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class vtkCallbackCommand;
class vtkImagePlaneWidgetEx;
class vtkImageSphereWidget;
class vtkObject;

class DisplayableImageDataGUI : public QWidget, public Ui::DisplayableImageDataGUI
{
  Q_OBJECT

public:
  explicit DisplayableImageDataGUI(QWidget* parent = nullptr);
  ~DisplayableImageDataGUI() override;

  // Binds the panel to a volume (null is ignored): fills every field from it and follows its
  // sphere and slicing planes from then on.
  void SetDisplayableImageData(DisplayableImageData* d);

  // A slicing plane's intercepts on a*, b*, c* (ReciprocalGeometry::ParallelIntercept for an axis
  // it does not cross) go into that plane's fields when its box is checked; the plane is not
  // snapped again by them.
  void UpdateSlicingPlaneFields(int plane, const double t[3]);
  // The sphere's 2-theta in degrees, as the user scales it.
  void SetTwoThetaValue(double v);

  // Parses a number written in the C locale (surrounding blanks allowed); false for anything else,
  // including infinity and NaN.
  static bool ParseNumber(const QString& text, double& value);
  // Up to 6 significant digits, the shorter of fixed and exponent notation.
  static QString FormatNumber(double v);

  DisplayableImageData* ImageData = nullptr;
  // a*, b*, c* (1/Angstrom) as the axis fields stand for them, at full precision: a field shows
  // six digits, but only a field the user edits changes its value here.
  double StarVectors[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };

public slots:
  void SetViewingStyle(int op);
  void ChangeToNone(bool op);
  void ChangeToGraphicsCard(bool op);
  void ShowOutline(bool state);
  void ChangeSphereResolution(int res);
  void ResetSphereRadius();
  void Set2Theta(double value);
  void SetThickness(double value);
  void ChangeToZPositiveHemisphere(bool view);
  void ChangeToZNegativeHemisphere(bool view);
  void AStarChangedSlot();
  void BStarChangedSlot();
  void CStarChangedSlot();
  void ShowStarAxes(bool vis);
  void ChangeCenterSlot();
  void AdjustSlicing1();
  void AdjustSlicing2();
  void AdjustSlicing3();
  void ShowVOIBox(bool state);
  void AlignVOI();
  void ReloadVOI();
  void CalcAndDisplayABC();

private:
  QLineEdit* StarField(int axis, int component) const;
  QCheckBox* InfinityBox(int plane, int axis) const;
  QDoubleSpinBox* ValueBox(int plane, int axis) const;
  void StarChanged(int axis);
  void ShowStarFields();
  void AdjustSlicing(int plane);
  void Render();
  static void WidgetCallback(vtkObject* caller, unsigned long event, void* clientData, void* callData);
  void ReleaseWidgets();

  vtkNew<vtkCallbackCommand> WidgetCommand;
  vtkWeakPointer<vtkImageSphereWidget> ObservedSphere;
  vtkWeakPointer<vtkImagePlaneWidgetEx> ObservedPlanes[3];
};
