/*
 * Drives a movie writer from the render window's end-of-render event. startRecording opens the
 * file, captures one frame directly and only then adds the observer, which calls recordFrame after
 * each later render. StopRecording is the common way out for the button, the destructor and a
 * failed frame: it removes the observer and ends the writer. Write failures during a recording are
 * shown through queued calls, since they can arise in the middle of a render.
 */
#include "vtkMPEG2WriterGUI.h"

#include "AppWindow.h"
#include "CommandRules.h"
#include "DialogSeam.h"
#include "QFileDialogEx.h"
#include "Scene.h"
#include "vtkMPEG2Writer.h"

#include <QFile>
#include <QFileInfo>

#include <vtkCallbackCommand.h>
#include <vtkGenericMovieWriter.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

vtkMPEG2WriterGUI::vtkMPEG2WriterGUI(QWidget* parent)
  : QWidget(parent)
{
  setupUi(this);
  connect(pushButton1, &QPushButton::clicked, this, &vtkMPEG2WriterGUI::fileNameSelection);
  connect(pushButton2, &QPushButton::clicked, this, &vtkMPEG2WriterGUI::StartStop);
}

vtkMPEG2WriterGUI::~vtkMPEG2WriterGUI()
{
  StopRecording();
}

void vtkMPEG2WriterGUI::SetScene(Scene* scene)
{
  if (scene)
    SetCaptureObjects(scene->m_mpegWriter, scene->m_renderWindow, scene->m_windowToImage);
}

void vtkMPEG2WriterGUI::SetCaptureObjects(
  vtkGenericMovieWriter* writer, vtkRenderWindow* window, vtkWindowToImageFilter* windowToImage)
{
  // Held weakly: each pointer turns null when its object goes, which is why the methods below test
  // them before use.
  m_writer = writer;
  m_renderWindow = window;
  m_windowToImage = windowToImage;
  // Captured inside the window's end of render: a second render there would recurse.
  if (windowToImage)
    windowToImage->ShouldRerenderOff();
  m_frameCount = 0;
  m_recording = false;
  showCount();
}

void vtkMPEG2WriterGUI::fileNameSelection()
{
  const QString name =
    QFileDialogEx::getSaveFileName(this, tr("Save video as"), tr("MPEG (*.mpg)\nAll (*)"));
  if (!name.isEmpty())
    lineEdit1->setText(name);
}

void vtkMPEG2WriterGUI::StartStop()
{
  if (m_recording)
    StopRecording();
  else
    startRecording();
}

void vtkMPEG2WriterGUI::showCount()
{
  lCDNumber1->display(m_frameCount);
}

void vtkMPEG2WriterGUI::startRecording()
{
  if (!m_writer || !m_renderWindow || !m_windowToImage)
    return;
  const QString name = lineEdit1->text();
  if (name.isEmpty())
  {
    DialogSeam::Critical(this, tr("Error"),
      tr("No file name for the video: type one under Location or choose one with Browse."));
    return;
  }
  // Asked before the writer starts, so a refusal leaves the existing file and the panel's state as
  // they were.
  if (QFileInfo::exists(name) &&
    !DialogSeam::Question(
      this, tr("Video recording"), tr("%1 already exists.\nDo you want to replace it?").arg(name)))
    return;
  m_writer->SetFileName(QFile::encodeName(name).constData());
  m_writer->Start();
  // Start returns nothing; the error flag is the only sign that the file could not be opened.
  if (m_writer->GetError())
  {
    DialogSeam::Critical(this, tr("Error"), failureText(name));
    return;
  }
  // Kept apart from the field, which the user may edit while recording, so messages name the right
  // file.
  m_videoName = name;
  m_recording = true;
  m_frameCount = 0;
  pushButton2->setText(tr("Stop"));
  showCount();

  // The first frame is the view as it is now.
  auto* generic = vtkGenericOpenGLRenderWindow::SafeDownCast(m_renderWindow);
  // Rendered before the observer exists, so this render does not add a frame besides the one
  // recorded below.
  if (!generic || generic->GetReadyForRendering())
    m_renderWindow->Render();
  // On failure writeFailed has already ended the recording, so no observer may be added.
  if (!recordFrame())
    return;
  m_frameCommand = vtkSmartPointer<vtkCallbackCommand>::New();
  m_frameCommand->SetCallback(RecordFrameCallback);
  m_frameCommand->SetClientData(this);
  m_observerTag = m_renderWindow->AddObserver(vtkCommand::EndEvent, m_frameCommand, 0.0f);
}

bool vtkMPEG2WriterGUI::recordFrame()
{
  // True here means that nothing failed, not that a frame was added. The guard stops a render
  // caused by the capture itself from starting another one.
  if (m_capturing || !m_recording || !m_writer || !m_windowToImage)
    return true;
  m_capturing = true;
  // A new picture in the window does not mark the filter as changed; without this it could hand
  // out the previous image again.
  m_windowToImage->Modified();
  m_writer->Write();
  m_capturing = false;
  if (m_writer->GetError())
  {
    writeFailed();
    return false;
  }
  ++m_frameCount;
  showCount();
  return true;
}

void vtkMPEG2WriterGUI::RecordFrameCallback(vtkObject*, unsigned long, void* clientData, void*)
{
  if (auto* panel = static_cast<vtkMPEG2WriterGUI*>(clientData))
    panel->recordFrame();
}

QString vtkMPEG2WriterGUI::failureText(const QString& name) const
{
  // The video writer's own words where it has them, with all that AtomicFile said.
  auto* mpeg = vtkMPEG2Writer::SafeDownCast(m_writer);
  // A writer of another class gives an empty text, and the message then falls back on the error
  // code.
  const QString failure = mpeg ? QString::fromLocal8Bit(mpeg->GetFailure().c_str()) : QString();
  return tr("Cannot write the video to %1: %2")
    .arg(name,
      failure.isEmpty() ? CommandRules::WriterFailure(m_writer ? m_writer->GetErrorCode() : 0)
                        : failure);
}

void vtkMPEG2WriterGUI::writeFailed()
{
  // Composed before the recording is stopped, while the writer still reports this failure.
  const QString text = failureText(m_videoName);
  StopRecording();
  // Not from inside the render that captured the frame.
  QMetaObject::invokeMethod(
    this, [this, text] { DialogSeam::Critical(this, tr("Error"), text); }, Qt::QueuedConnection);
}

void vtkMPEG2WriterGUI::StopRecording()
{
  if (!m_recording)
    return;
  // Cleared first, so recordFrame and a second stop do nothing from here on.
  m_recording = false;
  pushButton2->setText(tr("Start"));
  if (m_frameCommand && m_renderWindow)
    m_renderWindow->RemoveObserver(m_observerTag);
  m_frameCommand = nullptr;
  if (!m_writer)
    return;
  // A failure that came before End has been reported by writeFailed; only one that End itself
  // causes gets a message here.
  const bool failedBefore = m_writer->GetError() != 0;
  m_writer->End();
  if (!failedBefore && m_writer->GetError())
    QMetaObject::invokeMethod(
      this,
      [this, text = failureText(m_videoName)] { DialogSeam::Critical(this, tr("Error"), text); },
      Qt::QueuedConnection);
}
