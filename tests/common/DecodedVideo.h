/*
 * Opens a video file, sends the packets of its best video stream through the decoder and converts
 * each picture to packed RGB. Read does the whole job in one call and returns a plain value that
 * holds no library objects. Pixel then looks into the stored frames.
 */
#pragma once
// Decodes a video file with libavformat/libavcodec into RGB frames, rows top-down.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

struct DecodedVideo
{
  QByteArray codec;   // decoder name, empty when the file could not be read
  QByteArray format;  // container name
  int width = 0;
  int height = 0;
  // Each vector is 64 bytes longer than its picture, so take the picture's size from width and
  // height, not from size().
  std::vector<std::vector<unsigned char>> frames; // width * height * 3 each

  const unsigned char* Pixel(int frame, int x, int y) const
  {
    // Rows follow each other without gaps: with width 4, pixel (2, 1) starts at byte (1 * 4 + 2) *
    // 3 = 18. Nothing is range-checked, so the caller must pass a valid frame, x and y.
    return frames[frame].data() + (static_cast<size_t>(y) * width + x) * 3;
  }

  static DecodedVideo Read(const QString& path)
  {
    DecodedVideo v;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
      return v;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
    {
      avformat_close_input(&fmt);
      return v;
    }
    const AVCodec* decoder = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    avcodec_open2(ctx, decoder, nullptr);
    v.codec = decoder->name;
    v.format = fmt->iformat->name;
    v.width = ctx->width;
    v.height = ctx->height;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // One packet may give no picture or several, so this loops until the decoder has none ready.
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0)
      {
        // The scaler is reused while size and format stay the same and rebuilt when they change.
        // Output keeps the size first reported, so all frames match width and height.
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
          v.width, v.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // Room for the scaler's vector writes past the last pixel.
        std::vector<unsigned char> rgb(static_cast<size_t>(v.width) * v.height * 3 + 64);
        uint8_t* dst[4] = { rgb.data(), nullptr, nullptr, nullptr };
        int dstStride[4] = { v.width * 3, 0, 0, 0 };
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        v.frames.push_back(std::move(rgb));
      }
    };
    while (av_read_frame(fmt, packet) >= 0)
    {
      if (packet->stream_index == index)
      {
        avcodec_send_packet(ctx, packet);
        drain();
      }
      // Packets of other streams must be released as well, since av_read_frame hands over a
      // reference each time.
      av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so that it gives out the pictures
    // it still holds back for reordering.
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return v;
  }
};
