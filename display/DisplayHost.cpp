/*
 * Keeps the one host that the display asks for its scene, starting with the built-in one, and
 * builds the camera lookup and the observer hook-up on the virtual getters, so a host changes both
 * by overriding those.
 */
#include "DisplayHost.h"

#include <vtkCallbackCommand.h>
#include <vtkObject.h>
#include <vtkRenderer.h>

namespace
{
DisplayHost builtInHost;
DisplayHost* current = &builtInHost;
}

vtkCamera* DisplayHost::Camera()
{
  vtkRenderer* r = Renderer();
  return r ? r->GetActiveCamera() : nullptr;
}

void DisplayHost::AttachProgressObservers(vtkObject* algorithm)
{
  if (!algorithm)
    return;
  if (vtkCallbackCommand* c = ProgressCommand())
    algorithm->AddObserver(vtkCommand::ProgressEvent, c, 0.0f);
  if (vtkCallbackCommand* c = StartCommand())
    algorithm->AddObserver(vtkCommand::StartEvent, c, 0.0f);
  if (vtkCallbackCommand* c = EndCommand())
    algorithm->AddObserver(vtkCommand::EndEvent, c, 0.0f);
}

DisplayHost* DisplayHost::Current()
{
  return current;
}

DisplayHost* DisplayHost::Install(DisplayHost* host)
{
  DisplayHost* previous = current;
  current = host ? host : &builtInHost;
  // Lets the caller put the former host back later.
  return previous;
}
