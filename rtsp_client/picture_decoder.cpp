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

// The yuvj formats are their yuv twins in full range.
AVPixelFormat WithoutJpegRange(AVPixelFormat format, bool* fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

// libswscale's coefficient tables are indexed by the stream's matrix number
// (BT.709 1, FCC 4, BT.601 5 and 6, SMPTE 240M 7, BT.2020 9); an unspecified
// or unknown matrix gets its default, BT.601, as FFmpeg's own tools do.
int MatrixOf(const AVFrame* frame) {
    switch (frame->colorspace) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return frame->colorspace;
        default:
            return SWS_CS_DEFAULT;
    }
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
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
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
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scalerSource_ = scalerTarget_ = scalerMatrix_ = scalerFullRange_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool PictureDecoder::Decode(const uint8_t* data, size_t size, int64_t timestampUs, bool keyFrame,
                            bool yuv, PictureSink* sink) {
    if (codec_ == nullptr || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        return false;
    }
    if (!seenKeyFrame_ && !keyFrame) {
        return false;
    }
    seenKeyFrame_ = true;
    // The packet's buffer is reused while it is big enough and the decoder
    // holds no reference to it.
    const int length = static_cast<int>(size);
    if (packet_->buf == nullptr || !av_buffer_is_writable(packet_->buf) ||
        packet_->buf->size < size + AV_INPUT_BUFFER_PADDING_SIZE) {
        av_packet_unref(packet_);
        if (av_new_packet(packet_, length) < 0) {
            return false;
        }
    }
    packet_->data = packet_->buf->data;
    packet_->size = length;
    memcpy(packet_->data, data, size);
    memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->pts = timestampUs;
    packet_->dts = AV_NOPTS_VALUE;
    packet_->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
    int result = avcodec_send_packet(codec_, packet_);
    if (result < 0 && result != AVERROR(EAGAIN)) {
        if (!reportedError_) {
            Log("decoder rejects a frame: %s", ErrorText(result).c_str());
            reportedError_ = true;
        }
        return false;
    }
    bool clean = false;
    for (;;) {
        result = avcodec_receive_frame(codec_, frame_);
        if (result < 0) {
            break;
        }
        clean = clean ||
                (frame_->decode_error_flags == 0 && (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0);
        if (sink != nullptr) {
            Convert(frame_, yuv, sink);
        }
        av_frame_unref(frame_);
    }
    return clean;
}

bool PictureDecoder::PrepareScaler(const AVFrame* frame, bool yuv) {
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source =
        WithoutJpegRange(static_cast<AVPixelFormat>(frame->format), &fullRange);
    const AVPixelFormat target = yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24;
    const int matrix = MatrixOf(frame);
    if (scaler_ != nullptr && scalerWidth_ == frame->width && scalerHeight_ == frame->height &&
        scalerSource_ == source && scalerTarget_ == target && scalerMatrix_ == matrix &&
        scalerFullRange_ == (fullRange ? 1 : 0)) {
        return true;
    }
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(frame->width, frame->height, source, frame->width, frame->height,
                             target, SWS_BICUBIC, nullptr, nullptr, nullptr);
    scalerSource_ = -1;
    if (scaler_ == nullptr) {
        return false;
    }
    // RGB output is full range; YUV output is limited range and keeps the
    // stream's matrix.
    const int* coefficients = sws_getCoefficients(matrix);
    if (sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients,
                                 yuv ? 0 : 1, 0, 1 << 16, 1 << 16) < 0 &&
        !reportedError_) {
        Log("the conversion from %s ignores the colour matrix", av_get_pix_fmt_name(source));
        reportedError_ = true;
    }
    scalerWidth_ = frame->width;
    scalerHeight_ = frame->height;
    scalerSource_ = source;
    scalerTarget_ = target;
    scalerMatrix_ = matrix;
    scalerFullRange_ = fullRange ? 1 : 0;
    return true;
}

void PictureDecoder::Convert(const AVFrame* frame, bool yuv, PictureSink* sink) {
    const AVPixelFormat target = yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24;
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0) {
        return;
    }
    const int bytes = av_image_get_buffer_size(target, width, height, 1);
    if (bytes <= 0) {
        return;
    }
    buffer_.resize(static_cast<size_t>(bytes));
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, buffer_.data(), target, width, height, 1);
    const bool copyAsItIs =
        yuv && frame->format == AV_PIX_FMT_YUV420P && frame->color_range != AVCOL_RANGE_JPEG;
    if (copyAsItIs) {
        av_image_copy(planes, strides, const_cast<const uint8_t**>(frame->data), frame->linesize,
                      target, width, height);
    } else {
        if (!PrepareScaler(frame, yuv)) {
            if (!reportedError_) {
                Log("no conversion from %s",
                    av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
                reportedError_ = true;
            }
            return;
        }
        sws_scale(scaler_, frame->data, frame->linesize, 0, height, planes, strides);
    }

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
    sink->OnPicture(record);
}

}  // namespace korb::rtsp
