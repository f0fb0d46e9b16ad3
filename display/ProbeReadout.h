#pragma once
// Read-outs of the probing widgets: the texts they show in the lower left corner, the text actor
// they show them with, and the props a widget keeps in the renderer it was enabled in.
#include <vtkProp.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <string>
#include <vector>

class vtkRenderer;
class vtkTextActor;

namespace ProbeReadout
{
// printf-style formatting into a string of whatever length the values need.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 1, 2)))
#endif
  ;

// "[h,k,l] = [h, k, l]" of the world point x through hklMatrix; "[h,k,l] = n/a" when the axes
// define no [h,k,l] (valid false) or the result is not finite.
std::string HKLText(bool valid, const double hklMatrix[3][3], const double x[3]);

// "2-Theta = t" of a reciprocal vector of length r on the Ewald sphere of radius R > 0;
// "2-Theta = n/a" beyond the limiting sphere (r > 2R) or for a length that is not finite.
std::string TwoThetaText(double r, double ewaldRadius);

// Gives a text actor the read-out style: white Times 18, unscaled, in the lower left corner.
void SetReadoutStyle(vtkTextActor* actor);

// Props that a widget adds to the renderer it is enabled in, and takes out of it again when the
// widget goes away or moves to another renderer.
class RendererProps
{
public:
  RendererProps() = default;
  RendererProps(const RendererProps&) = delete;
  RendererProps& operator=(const RendererProps&) = delete;
  ~RendererProps();

  void Add(vtkProp* prop) { Props.emplace_back(prop); }
  // Puts the props into `renderer` (null: nowhere).
  void PlaceIn(vtkRenderer* renderer);
  vtkRenderer* GetRenderer() const;

private:
  std::vector<vtkSmartPointer<vtkProp>> Props;
  vtkWeakPointer<vtkRenderer> Renderer;
};
}
