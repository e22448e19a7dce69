#include "picture_decoder.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "rtsp_log.h"

namespace korb::rtsp {
namespace {

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

PictureDecoder::~PictureDecoder() {
    Close();
}

bool PictureDecoder::Open(const AVCodecParameters* parameters) {
    Close();
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        Log("no decoder for %s", avcodec_get_name(parameters->codec_id));
        return false;
    }
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    converted_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr || converted_ == nullptr) {
        Log("decoder: out of memory");
        Close();
        return false;
    }
    int result = avcodec_parameters_to_context(codec_, parameters);
    if (result >= 0) {
        // Slice threads only: frame threads would hold pictures back.
        codec_->thread_count = 0;
        codec_->thread_type = FF_THREAD_SLICE;
        codec_->pkt_timebase = AVRational{1, 1000000};
        result = avcodec_open2(codec_, decoder, nullptr);
    }
    if (result < 0) {
        Log("decoder %s does not open: %s", decoder->name, ErrorText(result).c_str());
        Close();
        return false;
    }
    seenKeyFrame_ = false;
    reportedError_ = false;
    return true;
}

void PictureDecoder::Close() {
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_frame_free(&converted_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void PictureDecoder::Decode(const uint8_t* data, size_t size, int64_t timestampUs, bool keyFrame,
                            bool yuv, const std::function<void(const RtspPicture&)>& picture) {
    if (codec_ == nullptr || size == 0 || size > INT32_MAX) {
        return;
    }
    if (!seenKeyFrame_ && !keyFrame) {
        return;
    }
    seenKeyFrame_ = true;
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) {
        return;
    }
    memcpy(packet_->data, data, size);
    packet_->pts = timestampUs;
    packet_->dts = AV_NOPTS_VALUE;
    if (keyFrame) {
        packet_->flags |= AV_PKT_FLAG_KEY;
    }
    int result = avcodec_send_packet(codec_, packet_);
    if (result < 0 && result != AVERROR(EAGAIN)) {
        if (!reportedError_) {
            Log("decoder rejects a frame: %s", ErrorText(result).c_str());
            reportedError_ = true;
        }
        return;
    }
    for (;;) {
        result = avcodec_receive_frame(codec_, frame_);
        if (result < 0) {
            break;
        }
        Convert(frame_, yuv, picture);
        av_frame_unref(frame_);
    }
}

void PictureDecoder::Convert(const AVFrame* frame, bool yuv,
                             const std::function<void(const RtspPicture&)>& picture) {
    const AVPixelFormat target = yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24;
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0) {
        return;
    }
    if (converted_->width != width || converted_->height != height ||
        converted_->format != target) {
        av_frame_unref(converted_);
        converted_->width = width;
        converted_->height = height;
        converted_->format = target;
        if (av_frame_get_buffer(converted_, 0) < 0) {
            av_frame_unref(converted_);
            return;
        }
    }
    scaler_ =
        sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(frame->format),
                             width, height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
        if (!reportedError_) {
            Log("no conversion from %s",
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
            reportedError_ = true;
        }
        return;
    }
    sws_scale(scaler_, frame->data, frame->linesize, 0, height, converted_->data,
              converted_->linesize);
    int bytes = av_image_get_buffer_size(target, width, height, 1);
    if (bytes <= 0) {
        return;
    }
    buffer_.resize(static_cast<size_t>(bytes));
    av_image_copy_to_buffer(buffer_.data(), bytes, converted_->data, converted_->linesize, target,
                            width, height, 1);

    RtspPicture record = {};
    record.size = sizeof record;
    record.pixelFormat = yuv ? kRtspPixelYuv420p : kRtspPixelRgb24;
    record.width = static_cast<uint32_t>(width);
    record.height = static_cast<uint32_t>(height);
    record.stride = static_cast<uint32_t>(yuv ? width : width * 3);
    record.chromaStride = yuv ? static_cast<uint32_t>((width + 1) / 2) : 0;
    int64_t pts = frame->best_effort_timestamp;
    record.timestampUs = pts == AV_NOPTS_VALUE ? 0 : pts;
    record.data = buffer_.data();
    record.length = static_cast<uint32_t>(bytes);
    picture(record);
}

}  // namespace korb::rtsp
