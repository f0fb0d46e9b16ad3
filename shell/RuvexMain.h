#pragma once
// The program's start and run, callable from tests with seams for what a test cannot arrange.
#include <functional>

class AppWindow;

struct RuvexMainHooks
{
  // Whether the desktop offers the OpenGL the 3D view needs; the real test when empty.
  std::function<bool()> hasOpenGL;
  // Runs once the window is shown, before the event loop starts.
  std::function<void(AppWindow&)> onShown;
};

// Sets the surface format the 3D view needs; must run before the application object exists.
void RuvexPrepareSurfaceFormat();
// True when an OpenGL context of the version the 3D view needs can be made.
bool RuvexSystemHasOpenGL();
// Makes numbers read and written by C functions use '.' whatever the user's locale.
void RuvexUseCNumbers();

int RuvexMain(int argc, char** argv, const RuvexMainHooks& hooks = RuvexMainHooks());
