#pragma once
// Decodes the stream's access units (libavcodec) and converts each picture
// (libswscale) to tightly packed 24-bit RGB or YUV 4:2:0 planar, with the
// colour matrix and range the stream declares (BT.601, BT.709, ...; limited
// or full range, also the yuvj formats).
#include <cstdint>
#include <vector>

#include "stream/rtsp_client_api.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace korb::rtsp {

// Receives the decoder's pictures (a plain interface: no allocation per call).
class PictureSink {
public:
    virtual void OnPicture(const RtspPicture& picture) = 0;

protected:
    ~PictureSink() = default;
};

class PictureDecoder {
public:
    PictureDecoder() = default;
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Opens a decoder for the stream's codec; false (with a log line) when
    // FFmpeg has none or it does not open.
    bool Open(const AVCodecParameters* parameters);
    void Close();
    bool IsOpen() const { return codec_ != nullptr; }

    // Decodes one access unit. Until the first key frame nothing is decoded.
    // With a sink every picture is converted (`yuv` selects the format) and
    // handed to it; without one the pictures are only counted. The result
    // tells whether a picture came out without a decoding error.
    bool Decode(const uint8_t* data, size_t size, int64_t timestampUs, bool keyFrame, bool yuv,
                PictureSink* sink);

private:
    void Convert(const AVFrame* frame, bool yuv, PictureSink* sink);
    bool PrepareScaler(const AVFrame* frame, bool yuv);

    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    // What the scaler was set up for.
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    int scalerSource_ = -1;
    int scalerTarget_ = -1;
    int scalerMatrix_ = -1;
    int scalerFullRange_ = -1;
    std::vector<uint8_t> buffer_;
    bool seenKeyFrame_ = false;
    bool reportedError_ = false;
};

}  // namespace korb::rtsp
