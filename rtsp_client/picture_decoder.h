#pragma once
// Decodes the stream's access units (libavcodec) and converts each picture
// (libswscale) to tightly packed 24-bit RGB or YUV 4:2:0 planar.
#include <cstdint>
#include <functional>
#include <vector>

#include "stream/rtsp_client_api.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace korb::rtsp {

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

    // Decodes one access unit and calls `picture` for each picture it yields.
    // Until the first key frame nothing is decoded. `yuv` selects the format.
    void Decode(const uint8_t* data, size_t size, int64_t timestampUs, bool keyFrame, bool yuv,
                const std::function<void(const RtspPicture&)>& picture);

private:
    void Convert(const AVFrame* frame, bool yuv,
                 const std::function<void(const RtspPicture&)>& picture);

    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* converted_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> buffer_;
    bool seenKeyFrame_ = false;
    bool reportedError_ = false;
};

}  // namespace korb::rtsp
