#pragma once
// Base of everything the scene lists: the source whose output it shows, its props gathered in one
// assembly, an outline, its row in the object list and its settings panel.
#include <vtkObject.h>
#include <vtkSmartPointer.h>

class QDisplayableListItem;
class QFrame;
class QVBoxLayout;
class QWidget;
class vtkActor;
class vtkAlgorithm;
class vtkAssembly;
class vtkDataObject;

class Displayable : public vtkObject
{
public:
  vtkAbstractTypeMacro(Displayable, vtkObject);
  static const char* GetRevision() { return "Displayable $Revision: 1.13 $"; }

  enum ItemKind
  {
    TopLevelItem = 1
  };

  virtual void SetVisibility(bool on);
  bool IsVisible() const;
  // The name, in column 0 of the row; null when there is no row. The text stays valid until
  // the next call.
  const char* GetName();
  void SetName(const char* name);
  int SourceIsA(const char* className) const;
  vtkDataObject* GetOutput() const;
  void ShowOutline(bool on);
  bool GetOutlineVisibility() const;
  void HighlightOutline();
  void UnhighlightOutline();

  // Disables the row and makes another row current before giving up the reference.
  void Delete() override;

  bool ConstructionFailed = false;
  int Kind = 0;
  vtkAlgorithm* Source = nullptr;
  vtkSmartPointer<vtkActor> Outline;
  vtkSmartPointer<vtkAssembly> Assembly;
  QDisplayableListItem* ListItem = nullptr;
  QFrame* Panel = nullptr;
  QVBoxLayout* PanelLayout = nullptr;
  QWidget* FirstSubPanel = nullptr;
  QVBoxLayout* FirstSubPanelLayout = nullptr;
  QWidget* SecondSubPanel = nullptr;
  QVBoxLayout* SecondSubPanelLayout = nullptr;
  int RegionCount = 0;

protected:
  explicit Displayable(int kind);
  ~Displayable() override;

private:
  Displayable(const Displayable&) = delete;
  void operator=(const Displayable&) = delete;

  char* m_nameBuffer = nullptr;
};
