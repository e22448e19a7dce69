/*
 * Checks AudioDecoder::MixToMono on frames built in memory, with no decoder opened. MakeFrame
 * writes the same values in a requested sample format and layout, and the test compares the mix
 * with fixed 16-bit results, first for stereo and then for mono. A last frame holds values that no
 * integer format can carry: beyond full scale, and NaN.
 */
#include "audio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace korb::rtsp {
namespace {

// A frame of `format` with the given per-channel values (as [-1, 1]).
AVFrame* MakeFrame(AVSampleFormat format, const std::vector<std::vector<double>>& channels) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    // The first channel sets the length for all, so the lists must be equally long or the writes
    // below would run past the buffer.
    frame->nb_samples = static_cast<int>(channels[0].size());
    av_channel_layout_default(&frame->ch_layout, static_cast<int>(channels.size()));
    frame->sample_rate = 8000;
    // Format, sample count and channel layout must be set by now, because the buffer size is
    // computed from them.
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int bytes = av_get_bytes_per_sample(format);
    for (size_t c = 0; c < channels.size(); ++c) {
        for (size_t i = 0; i < channels[c].size(); ++i) {
            const double v = channels[c][i];
            // The same addressing as in MixToMono, but in bytes: a plane per channel, or channels
            // taking turns in the first plane.
            uint8_t* at = planar ? frame->extended_data[c] + i * bytes
                                 : frame->extended_data[0] + (i * channels.size() + c) * bytes;
            // Mapping a planar format to its packed twin lets one case write both.
            switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8:
                    *at = static_cast<uint8_t>(v * 127 + 128);
                    break;
                case AV_SAMPLE_FMT_S16: {
                    int16_t s = static_cast<int16_t>(v * 32767);
                    memcpy(at, &s, 2);
                    break;
                }
                case AV_SAMPLE_FMT_S32: {
                    int32_t s = static_cast<int32_t>(v * 2147483647.0);
                    memcpy(at, &s, 4);
                    break;
                }
                case AV_SAMPLE_FMT_FLT: {
                    float s = static_cast<float>(v);
                    memcpy(at, &s, 4);
                    break;
                }
                case AV_SAMPLE_FMT_DBL:
                    memcpy(at, &v, 8);
                    break;
                default:
                    ADD_FAILURE() << "format not covered";
            }
        }
    }
    // The caller owns the frame and releases it with av_frame_free.
    return frame;
}

TEST(AudioDecoderTest, EverySampleFormatMixesDownToMono16Bit) {
    const AVSampleFormat formats[] = {
        AV_SAMPLE_FMT_U8,   AV_SAMPLE_FMT_S16,  AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_FLT,
        AV_SAMPLE_FMT_DBL,  AV_SAMPLE_FMT_U8P,  AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P,
        AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_DBLP,
    };
    // Left and right: the mix is their mean; full scale clips, not wraps.
    const std::vector<double> left = {0.5, -0.5, 1.0, 0.0, -1.0};
    const std::vector<double> right = {0.5, 0.5, 1.0, 0.25, -1.0};
    // Mean times 32768: 0.5 gives 16384, and 0.0 with 0.25 gives 0.125 and so 4096. Full scale
    // would be 32768 and clips to 32767.
    const int expected[] = {16384, 0, 32767, 4096, -32768};
    for (AVSampleFormat format : formats) {
        SCOPED_TRACE(av_get_sample_fmt_name(format));
        // One 8-bit step is 256 in 16 bits. 0.5 is stored as 191, which reads back as 63/128 and
        // mixes to 16128, 256 below the expected 16384. The other formats lose a step or so to
        // truncation in MakeFrame.
        const int tolerance = av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_U8 ? 260 : 2;
        AVFrame* stereo = MakeFrame(format, {left, right});
        // Starts longer than the result and filled with 7, so leftover samples or a missing resize
        // would show.
        std::vector<int16_t> out = {7, 7, 7, 7, 7, 7, 7, 7};
        AudioDecoder::MixToMono(stereo, &out);
        ASSERT_EQ(out.size(), left.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], expected[i], tolerance) << "sample " << i;
        }
        av_frame_free(&stereo);

        // With a single channel, packed S16 takes the direct copy and the other formats take the
        // general loop; both must give the same values.
        AVFrame* mono = MakeFrame(format, {left});
        AudioDecoder::MixToMono(mono, &out);
        ASSERT_EQ(out.size(), left.size());
        EXPECT_NEAR(out[0], 16384, tolerance);
        EXPECT_NEAR(out[1], -16384, tolerance);
        av_frame_free(&mono);
    }
    // Floating point beyond full scale, and NaN, stay in range.
    AVFrame* loud = MakeFrame(AV_SAMPLE_FMT_FLT, {{4.0, -4.0, 0.0}});
    float nan = std::numeric_limits<float>::quiet_NaN();
    // Byte 8 is the third float, so the NaN replaces the 0.0 there.
    memcpy(loud->extended_data[0] + 8, &nan, 4);
    std::vector<int16_t> out;
    AudioDecoder::MixToMono(loud, &out);
    // 4.0 and -4.0 clip to the two ends of the range instead of wrapping, and NaN becomes silence.
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 0}));
    av_frame_free(&loud);
}

}  // namespace
}  // namespace korb::rtsp
