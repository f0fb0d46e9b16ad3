// The main road on the demo data set, timed from the command to the first rendered picture:
// File > Open > Bruker with the frame-reader dialog answered at once, and File > Open > RUVEX of the
// demo's volume file. The argument is the rendering path of new volumes (0 software ray casting,
// 1 graphics card). Needs an X display (run under xvfb-run); the demo data come from ruvex-demo.
#include "AppWindow.h"
#include "DialogSeam.h"
#include "DisplayableImageData.h"
#include "QDisplayableListView.h"
#include "RuvexMain.h"
#include "Scene.h"
#include "vtkUnifiedReaderGUI.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkObject.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace
{
QString demoVolume; // <dir>/ruvex-demo.ruv, beside <dir>/frames
AppWindow* window = nullptr;

int answer(QDialog& d)
{
  auto* reader = qobject_cast<vtkUnifiedReaderGUI*>(&d);
  if (!reader)
    return QDialog::Rejected;
  const QString dir = QFileInfo(demoVolume).absolutePath() + "/frames";
  reader->SetDataDirectory(dir);
  reader->p4pLE->setText(dir + "/demo.p4p");
  reader->volSizeSB->setValue(160); // as the demo's own reconstruction
  reader->okPB->click();
  return reader->result();
}

void removeAll()
{
  while (window->m_listView->topLevelItemCount() > 0)
  {
    window->m_listView->setCurrentItem(window->m_listView->topLevelItem(0));
    window->DeleteDisplayable();
  }
}

template <typename Command>
void timeToFirstPicture(benchmark::State& state, Command command)
{
  window->m_scene->m_hardwareAccelerationType = static_cast<int>(state.range(0));
  for (auto _ : state)
  {
    command();
    state.PauseTiming();
    if (window->m_listView->topLevelItemCount() != 1)
    {
      state.SkipWithError("no volume was listed");
      break;
    }
    removeAll();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

void BM_BrukerFramesToFirstPicture(benchmark::State& state)
{
  timeToFirstPicture(state, [] { window->findChild<QAction*>("actionBruker")->trigger(); });
}

void BM_VolumeFileToFirstPicture(benchmark::State& state)
{
  timeToFirstPicture(state, [] { window->OpenVolumeFile(demoVolume); });
}

BENCHMARK(BM_BrukerFramesToFirstPicture)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeFileToFirstPicture)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
  {
    std::fprintf(stderr, "bench_mainroad_gui needs an X display (run it under xvfb-run).\n");
    return 0;
  }
  RuvexPrepareSurfaceFormat();
  QApplication app(argc, argv);
  RuvexUseCNumbers();
  vtkObject::GlobalWarningDisplayOff();

  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path())); // no user's configuration
  QProcess demo;
  demo.start(QStringLiteral(RUVEX_DEMO_PROGRAM), { home.filePath("demo") });
  if (!demo.waitForFinished(600000) || demo.exitCode() != 0)
  {
    std::fprintf(stderr, "ruvex-demo failed\n");
    return 1;
  }
  demoVolume = QString::fromLocal8Bit(demo.readAllStandardOutput()).trimmed();

  DialogSeam::SetHandler(answer);
  window = new AppWindow;
  window->resize(1000, 760);
  window->show();
  if (!QTest::qWaitForWindowExposed(window) ||
    !QTest::qWaitFor([] { return window->m_scene->m_renderWindow->GetReadyForRendering(); }))
    return 1;
  window->m_scene->Render();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete window;
  DialogSeam::SetHandler({});
  return 0;
}
