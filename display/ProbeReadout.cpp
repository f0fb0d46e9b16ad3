#include "ProbeReadout.h"

#include <vtkCoordinate.h>
#include <vtkMath.h>
#include <vtkProp.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "ReciprocalGeometry.h"

namespace ProbeReadout
{
std::string Format(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0)
  {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string HKLText(bool valid, const double hklMatrix[3][3], const double x[3])
{
  double hkl[3] = { 0, 0, 0 };
  if (valid)
    for (int i = 0; i < 3; ++i)
      hkl[i] = hklMatrix[i][0] * x[0] + hklMatrix[i][1] * x[1] + hklMatrix[i][2] * x[2];
  if (!valid || !std::isfinite(hkl[0]) || !std::isfinite(hkl[1]) || !std::isfinite(hkl[2]))
    return "[h,k,l] = n/a";
  // + 0.0 turns a negative zero into zero.
  return Format("[h,k,l] = [%f, %f, %f]", hkl[0] + 0.0, hkl[1] + 0.0, hkl[2] + 0.0);
}

std::string TwoThetaText(double r, double ewaldRadius)
{
  if (!std::isfinite(r) || !(ewaldRadius > 0) || std::fabs(r) > 2.0 * ewaldRadius)
    return "2-Theta = n/a";
  return Format("2-Theta = %f", ReciprocalGeometry::TwoThetaOfRadius(r, ewaldRadius));
}

void SetReadoutStyle(vtkTextActor* actor)
{
  actor->SetTextScaleModeToNone();
  vtkTextProperty* p = actor->GetTextProperty();
  p->SetColor(1, 1, 1);
  // VTK's own Arial face draws '[' and ']' with round ends, so that at this size "[h,k,l]" reads
  // as "(h,k,l)", plane indices. Its Times face has square brackets and about the same width
  // (Courier's would push a box read-out out of a small view).
  p->SetFontFamilyToTimes();
  p->SetFontSize(18);
  p->BoldOff();
  p->ItalicOff();
  p->ShadowOff();
  p->SetJustificationToLeft();
  p->SetVerticalJustificationToBottom();
  actor->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  actor->GetPositionCoordinate()->SetValue(0.01, 0.01);
}

RendererProps::~RendererProps()
{
  PlaceIn(nullptr);
}

vtkRenderer* RendererProps::GetRenderer() const
{
  return Renderer;
}

void RendererProps::PlaceIn(vtkRenderer* renderer)
{
  if (renderer == Renderer)
    return;
  if (Renderer)
    for (vtkProp* p : Props)
      Renderer->RemoveViewProp(p);
  Renderer = renderer;
  if (Renderer)
    for (vtkProp* p : Props)
      Renderer->AddViewProp(p);
}
}
