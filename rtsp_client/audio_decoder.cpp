/*
 * Turns audio packets into mono 16-bit samples through libavcodec. Open sets up a decoder context
 * and one reusable frame; Decode sends a packet, then takes each frame it yields through MixToMono
 * into pcm_ and on to the sink. SampleAt brings the sample formats it knows to one floating-point
 * scale, and ToS16 brings the mean of the channels back to 16 bits. Decode returns false until
 * Open has succeeded, and Open may be called again for another track.
 */
#include "audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

namespace korb::rtsp {
namespace {

// One sample as a value in [-1, 1].
double SampleAt(const uint8_t* data, AVSampleFormat format, size_t index) {
    // The index counts samples, not bytes, so each case scales it by its own width. The planar and
    // packed variants share a case because the caller picks the plane.
    switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            // Unsigned samples have silence at 128: 0 becomes -1 and 255 becomes 127/128.
            return (static_cast<double>(data[index]) - 128) / 128;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: {
            int16_t v;
            memcpy(&v, data + index * 2, 2);
            return v / 32768.0;
        }
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: {
            int32_t v;
            memcpy(&v, data + index * 4, 4);
            return v / 2147483648.0;
        }
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P: {
            int64_t v;
            memcpy(&v, data + index * 8, 8);
            return static_cast<double>(v) / 9223372036854775808.0;
        }
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: {
            float v;
            memcpy(&v, data + index * 4, 4);
            // Floating-point samples are passed on unscaled and may exceed full scale; ToS16 clips
            // them after the mix.
            return v;
        }
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: {
            double v;
            memcpy(&v, data + index * 8, 8);
            return v;
        }
        default:
            return 0;
    }
}

int16_t ToS16(double value) {
    if (!(value == value)) {
        return 0;  // NaN
    }
    const double scaled = std::round(value * 32768.0);
    // Clamping comes before the cast, since converting an out-of-range double is undefined. 1.0
    // scales to 32768 and clips to 32767, while -1.0 fits exactly.
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

AudioDecoder::~AudioDecoder() {
    Close();
}

bool AudioDecoder::CanDecode(const AVCodecParameters* parameters) {
    return avcodec_find_decoder(parameters->codec_id) != nullptr;
}

bool AudioDecoder::Open(const AVCodecParameters* parameters) {
    Close();
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    codec_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    // Every failure from here on goes through Close, because a codec_ left set would make IsOpen
    // report true.
    if (codec_ == nullptr || frame_ == nullptr ||
        avcodec_parameters_to_context(codec_, parameters) < 0) {
        Close();
        return false;
    }
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

void AudioDecoder::Close() {
    // Both calls accept a null pointer and reset the member to null, so Close can be repeated.
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
}

void AudioDecoder::MixToMono(const AVFrame* frame, std::vector<int16_t>* out) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    // At least one channel, so the division below is never by zero.
    const int channels = std::max(frame->ch_layout.nb_channels, 1);
    const size_t samples = static_cast<size_t>(std::max(frame->nb_samples, 0));
    out->resize(samples);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    if (!planar && channels == 1 && format == AV_SAMPLE_FMT_S16) {
        memcpy(out->data(), frame->extended_data[0], samples * 2);
        return;
    }
    for (size_t i = 0; i < samples; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            // Planar audio has one plane per channel; packed audio interleaves them in the first,
            // so in stereo sample 3 of channel 1 is at index 3 * 2 + 1 = 7.
            sum += planar ? SampleAt(frame->extended_data[c], format, i)
                          : SampleAt(frame->extended_data[0], format,
                                     i * static_cast<size_t>(channels) + static_cast<size_t>(c));
        }
        (*out)[i] = ToS16(sum / channels);
    }
}

bool AudioDecoder::Decode(const AVPacket* packet, int64_t timestampUs, PcmSink* sink) {
    if (codec_ == nullptr) {
        return false;
    }
    // The packet goes in as libavformat gave it; the blocks it yields follow
    // each other from its time on.
    const int sent = avcodec_send_packet(codec_, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return false;
    }
    int64_t samplesBefore = 0;
    while (avcodec_receive_frame(codec_, frame_) >= 0) {
        MixToMono(frame_, &pcm_);
        const uint32_t rate = static_cast<uint32_t>(std::max(frame_->sample_rate, 0));
        if (!pcm_.empty() && rate > 0) {
            // Multiplying before dividing keeps the fraction of a second: after 1024 samples at
            // 16000 Hz the next block starts 64000 microseconds later. The sink must copy what it
            // keeps, as the next frame overwrites pcm_.
            sink->OnPcm(pcm_.data(), pcm_.size(), rate,
                        timestampUs + samplesBefore * 1000000 / rate);
            samplesBefore += static_cast<int64_t>(pcm_.size());
        }
        av_frame_unref(frame_);
    }
    return true;
}

}  // namespace korb::rtsp
