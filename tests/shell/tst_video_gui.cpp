// Real MPEG-2 videos of a render window, decoded back with libavformat.
#include "DecodedVideo.h"
#include "DialogSeam.h"
#include "vtkMPEG2Writer.h"
#include "vtkMPEG2WriterGUI.h"
#include "WriteFailures.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Blue everywhere but the top-left quarter, which is red: a flipped or mirrored frame shows it.
struct View
{
  View(int w = 160, int h = 120)
  {
    window->SetOffScreenRendering(1);
    window->SetSize(w, h);
    background->SetBackground(0, 0, 1);
    corner->SetBackground(1, 0, 0);
    corner->SetViewport(0.0, 0.5, 0.5, 1.0);
    window->AddRenderer(background);
    window->AddRenderer(corner);
    toImage->SetInput(window);
    toImage->ReadFrontBufferOff();
    writer->SetInputConnection(toImage->GetOutputPort());
  }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> background;
  vtkNew<vtkRenderer> corner;
  vtkNew<vtkWindowToImageFilter> toImage;
  vtkNew<vtkMPEG2Writer> writer;
};

// Peak signal-to-noise ratio of a decoded frame (rows top-down) against a VTK image (bottom-up).
double psnr(const DecodedVideo& v, int frame, vtkImageData* shot)
{
  int dims[3];
  shot->GetDimensions(dims);
  const int comps = shot->GetNumberOfScalarComponents();
  const auto* p = static_cast<const unsigned char*>(shot->GetScalarPointer());
  double sum = 0;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
      for (int c = 0; c < 3; ++c)
      {
        const double d = double(v.Pixel(frame, x, y)[c]) -
          p[(static_cast<size_t>(dims[1] - 1 - y) * dims[0] + x) * comps + c];
        sum += d * d;
      }
  const double mse = sum / (3.0 * v.width * v.height);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The panel on a view, recording into name, with the texts of the error boxes it shows; every
// question (to replace an old video) is answered yes.
struct Recorder
{
  explicit Recorder(const QString& name)
  {
    view.writer->GlobalWarningDisplayOff();
    panel.SetCaptureObjects(view.writer, view.window, view.toImage);
    panel.lineEdit1->setText(name);
    DialogSeam::SetHandler([this](QDialog& d) {
      auto& box = static_cast<QMessageBox&>(d);
      if (box.windowTitle() == "Error")
        shown.append(box.text());
      return int(QMessageBox::Yes);
    });
  }
  ~Recorder() { DialogSeam::SetHandler({}); }
  // The boxes shown, once those that come after a render or a stop are there.
  QStringList Shown()
  {
    QCoreApplication::processEvents();
    return shown;
  }

  View view;
  vtkMPEG2WriterGUI panel;
  QStringList shown;
};

bool near(const unsigned char* rgb, int r, int g, int b)
{
  return std::abs(rgb[0] - r) < 40 && std::abs(rgb[1] - g) < 40 && std::abs(rgb[2] - b) < 40;
}
}

class TestVideo : public QObject
{
  Q_OBJECT

private slots:
  void recordedVideoDecodes();
  void resizedWindowKeepsEveryFrame();
  void unwritableFileSaysSoAndLeavesNothing();
  void fullDiskSaysSoAndKeepsTheOldVideo();
  void whatIsPutAtTheNameWhileRecordingStays();
  void writerFinishesAnOpenVideoWhenReleased();
};

void TestVideo::recordedVideoDecodes()
{
  View view;
  QTemporaryDir dir;
  const QString name = dir.filePath(QString::fromUtf8("vidéo.mpg"));
  vtkMPEG2WriterGUI panel;
  panel.SetCaptureObjects(view.writer, view.window, view.toImage);
  panel.lineEdit1->setText(name);
  panel.pushButton2->click();
  QVERIFY(panel.IsRecording());
  // Nothing under the name until the video is finished.
  QVERIFY(!QFileInfo::exists(name));
  for (int i = 0; i < 3; ++i)
    view.window->Render();
  panel.pushButton2->click();
  QCOMPARE(panel.lCDNumber1->intValue(), 4);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({ QString::fromUtf8("vidéo.mpg") }));

  // A screen shot of the same view.
  view.window->Render();
  vtkNew<vtkWindowToImageFilter> shot;
  shot->SetInput(view.window);
  shot->ReadFrontBufferOff();
  shot->Update();

  const DecodedVideo v = DecodedVideo::Read(name);
  QCOMPARE(v.codec, QByteArray("mpeg2video"));
  QCOMPARE(v.format, QByteArray("mpeg"));
  QCOMPARE(v.width, 160);
  QCOMPARE(v.height, 120);
  QCOMPARE(int(v.frames.size()), 4);
  // Upright: red top left, blue bottom right.
  QVERIFY(near(v.Pixel(0, 20, 15), 255, 0, 0));
  QVERIFY(near(v.Pixel(0, 140, 105), 0, 0, 255));
  QVERIFY(near(v.Pixel(0, 140, 15), 0, 0, 255));
  const double db = psnr(v, 0, shot->GetOutput());
  QVERIFY2(db > 30.0, qPrintable(QString::number(db)));
}

void TestVideo::resizedWindowKeepsEveryFrame()
{
  View view(121, 91);
  QTemporaryDir dir;
  const QString name = dir.filePath("resized.mpg");
  vtkMPEG2WriterGUI panel;
  panel.SetCaptureObjects(view.writer, view.window, view.toImage);
  panel.lineEdit1->setText(name);
  panel.pushButton2->click();
  view.window->Render();
  view.window->SetSize(200, 150);
  view.window->Render();
  view.window->SetSize(64, 64);
  view.window->Render();
  panel.pushButton2->click();
  QCOMPARE(panel.lCDNumber1->intValue(), 4);
  const DecodedVideo v = DecodedVideo::Read(name);
  // Odd sizes round down to even ones.
  QCOMPARE(v.width, 120);
  QCOMPARE(v.height, 90);
  QCOMPARE(int(v.frames.size()), 4);
  QVERIFY(near(v.Pixel(3, 10, 10), 255, 0, 0));
  QVERIFY(near(v.Pixel(3, 110, 80), 0, 0, 255));
}

void TestVideo::unwritableFileSaysSoAndLeavesNothing()
{
  View view;
  QTemporaryDir dir;
  const QString name = dir.filePath("no such folder/v.mpg");
  vtkMPEG2WriterGUI panel;
  panel.SetCaptureObjects(view.writer, view.window, view.toImage);
  panel.lineEdit1->setText(name);
  QStringList shown;
  DialogSeam::SetHandler([&](QDialog& d) {
    shown.append(static_cast<QMessageBox&>(d).windowTitle() + ": " + static_cast<QMessageBox&>(d).text());
    return int(QMessageBox::Ok);
  });
  view.writer->GlobalWarningDisplayOff();
  panel.pushButton2->click();
  DialogSeam::SetHandler({});
  QCOMPARE(shown,
    QStringList({ "Error: Cannot write the video to " + name + ": No such file or directory" }));
  QVERIFY(!panel.IsRecording());
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// A disk that fills up after 1000 bytes, then a full one (where a small disk can be mounted):
// one box with the file and the reason, and the video that was there stays as it was.
void TestVideo::fullDiskSaysSoAndKeepsTheOldVideo()
{
  QTemporaryDir dir;
  for (const bool full : { false, true })
  {
    const QString folder = dir.filePath(full ? "full" : "filling");
    QVERIFY(QDir().mkpath(folder));
    const std::unique_ptr<SmallDisk> disk =
      full ? std::make_unique<SmallDisk>(QFile::encodeName(folder).toStdString()) : nullptr;
    if (disk && !disk->Mounted())
      QSKIP(disk->WhyNot().c_str());
    const QString name = folder + "/old.mpg";
    {
      QFile f(name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("old video");
    }
    if (disk)
      QVERIFY(disk->Fill());
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    Recorder r(name);
    {
      FileSizeLimit limit(full ? RLIM_INFINITY : 1000);
      r.panel.pushButton2->click();
      for (int i = 0; i < 30 && r.panel.IsRecording(); ++i)
        r.view.window->Render();
      if (r.panel.IsRecording())
        r.panel.pushButton2->click();
    }
    QCOMPARE(r.Shown(), QStringList({ "Cannot write the video to " + name + ": " +
                          (full ? "No space left on device" : "File too large") }));
    QVERIFY(!r.panel.IsRecording());
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old video"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
}

// A FIFO or a link put at the video's name while it is recorded is not replaced when the
// recording stops: one box gives the whole reason, and it stays as it is.
void TestVideo::whatIsPutAtTheNameWhileRecordingStays()
{
  QTemporaryDir dir;
  struct Case
  {
    const char* name;
    bool old; // an earlier video under the name
    std::function<int(const QByteArray&)> put;
    QString reason;
  };
  const QString putThere = " (put there while the new content was written; left as it is)";
  const Case cases[] = {
    { "a FIFO where a new video goes", false,
      [](const QByteArray& p) { return mkfifo(p.constData(), 0644); },
      "a FIFO (named pipe), not a regular file" + putThere },
    { "a link in place of an earlier video", true,
      [](const QByteArray& p) { return unlink(p.constData()) || symlink("elsewhere.txt", p.constData()); },
      "a symbolic link, not a regular file" + putThere },
  };
  for (const Case& c : cases)
  {
    const QString name = dir.filePath(QString(c.name).replace(' ', '_') + ".mpg");
    if (c.old)
    {
      QFile f(name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("old video");
    }
    Recorder r(name);
    r.panel.pushButton2->click();
    QVERIFY(r.panel.IsRecording());
    r.view.window->Render();
    const QByteArray path = QFile::encodeName(name);
    QCOMPARE(c.put(path), 0);
    struct stat put;
    QCOMPARE(lstat(path.constData(), &put), 0);
    r.view.window->Render();
    r.panel.pushButton2->click();
    QCOMPARE(r.Shown(), QStringList({ "Cannot write the video to " + name + ": " + c.reason }));
    struct stat now;
    QCOMPARE(lstat(path.constData(), &now), 0);
    QCOMPARE(now.st_ino, put.st_ino);
    QCOMPARE(now.st_mode & S_IFMT, put.st_mode & S_IFMT);
  }
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
    QStringList({ "a_FIFO_where_a_new_video_goes.mpg", "a_link_in_place_of_an_earlier_video.mpg" }));
}

void TestVideo::writerFinishesAnOpenVideoWhenReleased()
{
  QTemporaryDir dir;
  const QString name = dir.filePath("open.mpg");
  {
    View view;
    view.window->Render();
    view.writer->SetFileName(QFile::encodeName(name).constData());
    view.writer->Start();
    view.writer->Write();
    view.writer->Write();
    QVERIFY(view.writer->IsWriting());
  }
  const DecodedVideo v = DecodedVideo::Read(name);
  QCOMPARE(int(v.frames.size()), 2);

  // A video without frames leaves no file.
  vtkNew<vtkMPEG2Writer> empty;
  empty->GlobalWarningDisplayOff();
  empty->SetFileName(QFile::encodeName(dir.filePath("empty.mpg")).constData());
  empty->Start();
  empty->End();
  QVERIFY(empty->GetError() != 0);
  QVERIFY(!QFileInfo::exists(dir.filePath("empty.mpg")));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({ "open.mpg" }));
}

QTEST_MAIN(TestVideo)
#include "tst_video_gui.moc"
