/*
 * Turns a series of VTK images into a video through one Internals object, whose presence marks the
 * video as open. Start prepares only the muxer and the output stream; the encoder waits for the
 * first Write, which knows the picture size. Write then flips the rows, converts the colours and
 * passes the frame to Encode. End drains the encoder through the same method, closes the stream
 * and commits the file. A failure on an open video goes through Fail, which destroys Internals, so
 * later Write and End calls do nothing until the next Start.
 */
#include "vtkMPEG2Writer.h"

#include "AtomicFile.h"

#include <vtkAlgorithm.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

vtkStandardNewMacro(vtkMPEG2Writer);

struct vtkMPEG2Writer::Internals
{
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> rows; // the frame's pixels top-down
  AtomicFile file;            // put in place by End
  int width = 0; // 0 until the first frame fixes the size
  int height = 0;
  bool headerWritten = false;

  // Closes the output stream before the format context that points to it goes. The members are
  // destroyed after this body, so the stream is also closed before the AtomicFile goes.
  ~Internals()
  {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format)
    {
      if (format->pb)
        avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

namespace
{
// The error code for a failure of libavformat or libavcodec: the system's error number where it
// gave one, else the writer's own code.
unsigned long ErrorCodeOf(int result, unsigned long otherwise)
{
  // System errors arrive as small negative numbers: -28 gives 28. libav's own codes, such as
  // AVERROR_EOF, lie far below -4096 and give the fallback.
  return result < 0 && result > -4096 ? static_cast<unsigned long>(-result) : otherwise;
}
}

vtkMPEG2Writer::vtkMPEG2Writer() = default;

vtkMPEG2Writer::~vtkMPEG2Writer()
{
  if (this->IsWriting())
    this->End();
}

bool vtkMPEG2Writer::IsWriting() const
{
  return this->Video != nullptr;
}

// Destroys Internals, so a caller's reference to it dangles afterwards: callers return at once and
// copy what they need from it first.
void vtkMPEG2Writer::Fail(unsigned long code, const char* what)
{
  vtkErrorMacro(<< what);
  this->Error = 1;
  this->SetErrorCode(code);
  this->Video.reset(); // drops the unfinished file
}

void vtkMPEG2Writer::Start()
{
  if (this->Video)
    this->End();
  this->Error = 0;
  this->SetErrorCode(vtkErrorCode::NoError);
  this->Failure.clear();
  this->NumberOfFrames = 0;
  if (!this->FileName || !*this->FileName)
  {
    this->Error = 1;
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    vtkErrorMacro(<< "No file name for the video.");
    return;
  }
  auto v = std::make_unique<Internals>();
  if (!v->file.Open(this->FileName))
  {
    this->Error = 1;
    this->SetErrorCode(static_cast<unsigned long>(v->file.Error()));
    this->Failure = v->file.Reason();
    vtkErrorMacro(<< "Cannot write " << this->FileName << ": " << this->Failure);
    return;
  }
  // libav writes to the AtomicFile's path, not to FileName; the name the user gave is filled only
  // by Commit in End.
  const char* path = v->file.Path().c_str();

  const AVOutputFormat* muxer = av_guess_format("mpeg", nullptr, nullptr);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!muxer || !encoder || avformat_alloc_output_context2(&v->format, muxer, nullptr, path) < 0)
  {
    // Handed over before Fail, whose reset then frees whatever was allocated so far.
    this->Video = std::move(v);
    this->Fail(InitError, "No MPEG-2 encoder or muxer.");
    return;
  }
  const int opened = avio_open(&v->format->pb, path, AVIO_FLAG_WRITE);
  if (opened < 0)
  {
    // A null stream keeps the destructor from closing one that never opened.
    v->format->pb = nullptr;
    this->Video = std::move(v);
    this->Fail(
      ErrorCodeOf(opened, vtkErrorCode::CannotOpenFileError), "Cannot open the video file.");
    return;
  }
  this->Video = std::move(v);
}

int vtkMPEG2Writer::Encode(bool flush)
{
  Internals& v = *this->Video;
  // A null frame tells the encoder that no more will come, so it gives up the pictures it held
  // back.
  int r = avcodec_send_frame(v.codec, flush ? nullptr : v.frame);
  while (r >= 0)
  {
    r = avcodec_receive_packet(v.codec, v.packet);
    // EAGAIN means the encoder wants another frame first, EOF that it is drained. Both are normal
    // ends, and one frame may yield no packet or several.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      return 0;
    if (r < 0)
      break;
    // The encoder counts in frames, while the muxer may have set another time base when the header
    // was written. In the 1/90000 s units of a program stream, one frame at 25 per second becomes
    // 3600.
    av_packet_rescale_ts(v.packet, v.codec->time_base, v.stream->time_base);
    v.packet->stream_index = v.stream->index;
    // Takes over the packet's data and leaves the packet blank, ready for the next round.
    r = av_interleaved_write_frame(v.format, v.packet);
  }
  return r;
}

void vtkMPEG2Writer::Write()
{
  if (!this->Video || this->Error)
    return;
  Internals& v = *this->Video;
  vtkAlgorithm* source = this->GetNumberOfInputConnections(0) > 0 ? this->GetInputAlgorithm(0, 0) : nullptr;
  // Runs the pipeline up to the input, so the image read below is the current one.
  if (source)
    source->UpdateWholeExtent();
  vtkImageData* image = source ? vtkImageData::SafeDownCast(this->GetInputDataObject(0, 0)) : nullptr;
  int dims[3] = { 0, 0, 0 };
  if (image)
    image->GetDimensions(dims);
  const int components = image ? image->GetNumberOfScalarComponents() : 0;
  if (!image || image->GetScalarType() != VTK_UNSIGNED_CHAR || dims[0] < 2 || dims[1] < 2 ||
    (components != 1 && components != 3 && components != 4) || !image->GetScalarPointer())
  {
    this->Fail(NoInputError, "The video frame is not an 8-bit image of at least 2 x 2 pixels.");
    return;
  }

  // Encoder setup waits until here because the size is unknown at Start. The header flag is set
  // last, so End can tell a video with a header from one that never got that far.
  if (!v.headerWritten)
  {
    // The first frame fixes the size of the video.
    v.width = dims[0] & ~1;
    // Clearing the lowest bit rounds down to even, 481 to 480, as the chroma planes of YUV420P
    // have half the width and height.
    v.height = dims[1] & ~1;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    v.codec = avcodec_alloc_context3(encoder);
    v.stream = avformat_new_stream(v.format, nullptr);
    v.frame = av_frame_alloc();
    v.packet = av_packet_alloc();
    if (!v.codec || !v.stream || !v.frame || !v.packet)
    {
      this->Fail(InitError, "Out of memory for the video.");
      return;
    }
    const long long pixels = static_cast<long long>(v.width) * v.height;
    // 16 bits per pixel, held between 2 and 15 Mbit/s: 640 x 480 gives 4915200, 320 x 240 is
    // raised to 2000000 and 1920 x 1080 is cut to 15000000.
    const long long bitRate = std::min(std::max(pixels * 16, 2000000LL), 15000000LL);
    // Variable rate up to twice the mean; the buffer holds a second at most.
    v.codec->bit_rate = bitRate;
    v.codec->rc_max_rate = 2 * bitRate;
    v.codec->rc_buffer_size = static_cast<int>(std::min(2 * bitRate, 9781248LL));
    v.codec->width = v.width;
    v.codec->height = v.height;
    // One tick is one frame, so the frame number serves as the timestamp.
    v.codec->time_base = AVRational{ 1, this->Rate };
    v.codec->framerate = AVRational{ this->Rate, 1 };
    v.codec->gop_size = 12;
    // B pictures depend on a later picture, so the encoder holds frames back; End must flush them.
    v.codec->max_b_frames = 2;
    v.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    if (v.format->oformat->flags & AVFMT_GLOBALHEADER)
      v.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(v.codec, encoder, nullptr) < 0 ||
      avcodec_parameters_from_context(v.stream->codecpar, v.codec) < 0)
    {
      this->Fail(InitError, "Cannot open the MPEG-2 encoder.");
      return;
    }
    v.stream->time_base = v.codec->time_base;
    // Side data the encoder made when it opened must be on the stream before the header is
    // written. An entry that cannot be allocated is skipped.
    for (int i = 0; i < v.codec->nb_coded_side_data; ++i)
    {
      const AVPacketSideData& sd = v.codec->coded_side_data[i];
      uint8_t* copy = av_stream_new_side_data(v.stream, sd.type, sd.size);
      if (copy)
        std::memcpy(copy, sd.data, sd.size);
    }
    v.frame->format = AV_PIX_FMT_YUV420P;
    v.frame->width = v.width;
    v.frame->height = v.height;
    if (av_frame_get_buffer(v.frame, 0) < 0)
    {
      this->Fail(InitError, "Out of memory for the video.");
      return;
    }
    const int header = avformat_write_header(v.format, nullptr);
    if (header < 0)
    {
      this->Fail(ErrorCodeOf(header, vtkErrorCode::OutOfDiskSpaceError),
        "Cannot write the video header.");
      return;
    }
    v.headerWritten = true;
  }

  const AVPixelFormat in =
    components == 4 ? AV_PIX_FMT_RGBA : components == 3 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8;
  // The scaler is reused while the input size and format stay the same and replaced when they
  // change. The output size stays that of the video, so a later frame of other proportions is
  // stretched.
  v.scaler = sws_getCachedContext(v.scaler, dims[0], dims[1], in, v.width, v.height,
    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  // The encoder may still refer to the buffers of the previous frame; making the frame writable
  // gives it new ones in that case, so held pictures are not overwritten.
  if (!v.scaler || av_frame_make_writable(v.frame) < 0)
  {
    this->Fail(InitError, "Cannot convert the video frame.");
    return;
  }
  // VTK's rows run bottom-up: copied top-down into a buffer with room for the scaler's
  // vector reads past the last pixel.
  const size_t stride = static_cast<size_t>(dims[0]) * components;
  v.rows.resize(stride * dims[1] + 64);
  const auto* pixels = static_cast<const uint8_t*>(image->GetScalarPointer());
  // With 480 rows, output row 0 takes source row 479 and output row 479 takes source row 0.
  for (int y = 0; y < dims[1]; ++y)
    std::memcpy(v.rows.data() + stride * y, pixels + stride * (dims[1] - 1 - y), stride);
  const uint8_t* const planes[4] = { v.rows.data(), nullptr, nullptr, nullptr };
  const int strides[4] = { static_cast<int>(stride), 0, 0, 0 };
  sws_scale(v.scaler, planes, strides, 0, dims[1], v.frame->data, v.frame->linesize);
  v.frame->pts = this->NumberOfFrames;
  const int encoded = this->Encode(false);
  if (encoded < 0)
  {
    this->Fail(
      ErrorCodeOf(encoded, vtkErrorCode::OutOfDiskSpaceError), "Cannot write a video frame.");
    return;
  }
  // Counted only after success, so timestamps run 0, 1, 2 without gaps.
  ++this->NumberOfFrames;
}

void vtkMPEG2Writer::End()
{
  if (!this->Video)
    return;
  Internals& v = *this->Video;
  if (!v.headerWritten)
  {
    // No frame came: there is no video to keep.
    this->Fail(NoInputError, "The video has no frames.");
    return;
  }
  // Every byte reaches the file, or the failure is known, before the file is put in place.
  int r = this->Encode(true);
  // The trailer comes after the last packets from the flush, and only if those were written.
  if (r >= 0)
    r = av_write_trailer(v.format);
  if (r >= 0)
  {
    // Output is buffered, so a full disk may show only once the rest is flushed; the stream keeps
    // that error in its error field.
    avio_flush(v.format->pb);
    r = v.format->pb->error;
  }
  // Closed even after an error, and before Commit. The pointer becomes null, so the destructor
  // does not close it again.
  const int closed = avio_closep(&v.format->pb);
  // An earlier error is kept in preference to the one from closing.
  if (r >= 0)
    r = closed;
  if (r < 0)
  {
    this->Fail(ErrorCodeOf(r, vtkErrorCode::OutOfDiskSpaceError), "Cannot finish the video.");
    return;
  }
  if (!v.file.Commit())
  {
    // Copied before Fail destroys the AtomicFile that holds the reason.
    this->Failure = v.file.Reason();
    this->Fail(static_cast<unsigned long>(v.file.Error()), "Cannot put the video in place.");
    return;
  }
  this->Video.reset();
}
