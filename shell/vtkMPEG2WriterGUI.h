#pragma once
// Records the 3D view as a video: Start opens the file named in the field (asking before it
// replaces one) and writes the view as it is; every finished render of the window then adds a
// frame, until Stop finishes the file. The name in the field takes effect at the next Start.
// The panel owns none of the writer, window and window-to-image filter it uses.
#include "ui_vtkMPEG2WriterGUI.h"

#include <QWidget>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

class Scene;
class vtkCallbackCommand;
class vtkGenericMovieWriter;
class vtkObject;
class vtkRenderWindow;
class vtkWindowToImageFilter;

class vtkMPEG2WriterGUI : public QWidget, public Ui::vtkMPEG2WriterGUI
{
  Q_OBJECT

public:
  explicit vtkMPEG2WriterGUI(QWidget* parent = nullptr);
  // Finishes a recording that is still running.
  ~vtkMPEG2WriterGUI() override;

  // Takes the scene's video writer, render window and window-to-image filter.
  void SetScene(Scene* scene);
  void SetCaptureObjects(
    vtkGenericMovieWriter* writer, vtkRenderWindow* window, vtkWindowToImageFilter* windowToImage);

  bool IsRecording() const { return m_recording; }
  int GetFrameCount() const { return m_frameCount; }
  // Ends a running recording and finishes its file; nothing when idle.
  void StopRecording();

  static void RecordFrameCallback(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

public slots:
  void fileNameSelection();
  void StartStop();

private:
  void startRecording();
  // Captures the window's picture as one frame; false when the writer failed.
  bool recordFrame();
  void showCount();
  void writeFailed();
  // The box's text for a failure of the writer on the video name: the file and the reason.
  QString failureText(const QString& name) const;

  vtkWeakPointer<vtkGenericMovieWriter> m_writer;
  vtkWeakPointer<vtkRenderWindow> m_renderWindow;
  vtkWeakPointer<vtkWindowToImageFilter> m_windowToImage;
  vtkSmartPointer<vtkCallbackCommand> m_frameCommand;
  unsigned long m_observerTag = 0;
  int m_frameCount = 0;
  bool m_recording = false;
  bool m_capturing = false; // re-entry guard while a frame is captured
  QString m_videoName;      // the file of the running recording
};
