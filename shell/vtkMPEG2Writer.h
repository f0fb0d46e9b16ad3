#pragma once
// Writes the images of its input as an MPEG-2 video (".mpg", program stream) through libavcodec
// and libavformat. Start opens the video, each Write encodes the input's current image, End
// finishes the file. The video has the size of its first frame (rounded down to even numbers);
// later frames of another size are scaled to it. The file is written through an AtomicFile that
// End puts in place, so an unfinished or failed video never replaces a file under that name; a
// video still open when the writer is destroyed is finished. A failure of the system sets its
// error number as the error code.
#include <vtkGenericMovieWriter.h>

#include <memory>
#include <string>

class vtkMPEG2Writer : public vtkGenericMovieWriter
{
public:
  static vtkMPEG2Writer* New();
  vtkTypeMacro(vtkMPEG2Writer, vtkGenericMovieWriter);

  void Start() override;
  void Write() override;
  void End() override;

  // Whether a video is open (Start succeeded and End has not run).
  bool IsWriting() const;
  // Frames encoded since the last Start.
  int GetNumberOfFrames() const { return this->NumberOfFrames; }
  // Why the video file could not be made or put in place, in words; empty when the error code
  // tells it all.
  const std::string& GetFailure() const { return this->Failure; }
  // Frames per second of the video (25 by default).
  vtkSetClampMacro(Rate, int, 1, 60);
  vtkGetMacro(Rate, int);

protected:
  vtkMPEG2Writer();
  ~vtkMPEG2Writer() override;

private:
  vtkMPEG2Writer(const vtkMPEG2Writer&) = delete;
  void operator=(const vtkMPEG2Writer&) = delete;

  struct Internals;
  // Sets the error and drops the unfinished video with its file.
  void Fail(unsigned long code, const char* what);
  // Encodes the current frame, or what the encoder still holds; 0, or libav's error.
  int Encode(bool flush);

  std::unique_ptr<Internals> Video;
  std::string Failure;
  int NumberOfFrames = 0;
  int Rate = 25;
};
