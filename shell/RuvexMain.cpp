/*
 * Starts the program: checks for a display, prepares the OpenGL format, creates the application,
 * tests OpenGL, then shows the window and runs the event loop. The order matters, since several
 * steps only work before or after QApplication exists. The hooks can replace the OpenGL test and
 * act on the shown window.
 */
#include "RuvexMain.h"

#include "AppWindow.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <vtkObject.h>

#include <clocale>
#include <cstdio>

void RuvexPrepareSurfaceFormat()
{
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
}

bool RuvexSystemHasOpenGL()
{
  QOpenGLContext context;
  context.setFormat(QVTKOpenGLNativeWidget::defaultFormat());
  // Creating a context needs a running QGuiApplication, so this test has to come after the
  // application object is constructed.
  if (!context.create() || !context.isValid())
    return false;
  const QSurfaceFormat f = context.format();
  // Pairs compare major version first: 4.0 passes although its minor is below 2, while 3.1 fails.
  return f.renderableType() != QSurfaceFormat::OpenGLES &&
    qMakePair(f.majorVersion(), f.minorVersion()) >= qMakePair(3, 2);
}

void RuvexUseCNumbers()
{
  // QApplication sets the locale from the environment; a decimal comma would otherwise reach
  // every printf and strtod of the program and its libraries.
  std::setlocale(LC_NUMERIC, "C");
}

int RuvexMain(int argc, char** argv, const RuvexMainHooks& hooks)
{
#ifdef Q_OS_LINUX
  // Without any display Qt aborts with a message about plugins; say what is missing instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
    qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
  {
    std::fprintf(stderr,
      "Ruvex needs a desktop to show its window, but no display is set (DISPLAY is empty).\n");
    return -1;
  }
#endif
  // The default format must be set before QApplication is constructed to apply to shared contexts
  // as well.
  RuvexPrepareSurfaceFormat();
  QApplication app(argc, argv);
  RuvexUseCNumbers();

  const bool hasOpenGL = hooks.hasOpenGL ? hooks.hasOpenGL() : RuvexSystemHasOpenGL();
  if (!hasOpenGL)
  {
    qWarning("This system has no OpenGL support. Exiting.");
    return -1;
  }

  vtkObject::SetGlobalWarningDisplay(0);

  AppWindow window(argc > 1 ? argv[1] : nullptr);
  window.setGeometry(4, 30, 100, 100);
  if (QApplication::windowIcon().isNull())
    QApplication::setWindowIcon(window.windowIcon());
  window.setWindowTitle(QObject::tr("RUVEX --- Visualization of X-Ray Diffraction in 3D Reciprocal Space"));
  window.show();
  // Connected before quit: direct connections run in the order they were made, so the settings are
  // saved first.
  QObject::connect(&app, &QApplication::lastWindowClosed, &window, &AppWindow::SaveConfigure);
  QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);

  if (hooks.onShown)
    hooks.onShown(window);
  return app.exec();
}
