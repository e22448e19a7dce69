#include "audio/audio_compressor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korb {
namespace {

// ---------------------------------------------------------------- mu-law

struct MuLawCase {
    int16_t sample;
    uint8_t code;
};

TEST(MuLawEncode, KnownValuesAndSegmentEdges) {
    const MuLawCase cases[] = {
        {0, 0xFF},
        {1, 0xFF},
        {-1, 0x7F},
        {32767, 0x80},
        {-32768, 0x00},
        // 123 + 132 = 255 ends segment 0, 124 + 132 = 256 starts segment 1.
        {123, 0xF0},
        {124, 0xEF},
        {-123, 0x70},
        {-124, 0x6F},
        // 32635 + 132 = 32767 is the last value of segment 7; one more is beyond it.
        {32635, 0x80},
        {32636, 0x80},
        {-32635, 0x00},
        {-32636, 0x00},
        // Start of segment 7 (16384 - 132) and the last value before it.
        {16252, 0x8F},
        {16251, 0x90},
        {1000, 0xCE},
        {-1000, 0x4E},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MuLawEncode(c.sample), c.code) << "sample " << c.sample;
    }
}

// Every code decodes to the middle of the interval its sample fell into.
TEST(MuLawEncode, EverySampleWithinHalfAStepOfItsCode) {
    for (int x = -32635; x <= 32635; ++x) {
        uint8_t code = MuLawEncode(static_cast<int16_t>(x));
        int inverted = ~code & 0xFF;
        int segment = (inverted >> 4) & 7;
        int mantissa = inverted & 15;
        int magnitude = (((mantissa << 3) + 132) << segment) - 132;
        int decoded = (inverted & 0x80) ? -magnitude : magnitude;
        ASSERT_LE(std::abs(decoded - x), 4 << segment) << "sample " << x;
    }
}

// The segment encoder of the G.711 reference: bias 132, then a search of the
// segment end points.
uint8_t ReferenceMuLaw(int sample) {
    static const int kSegmentEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    int mask = 0xFF;
    if (sample < 0) {
        sample = -sample;
        mask = 0x7F;
    }
    sample += 132;
    int segment = 0;
    while (segment < 8 && sample > kSegmentEnd[segment]) {
        ++segment;
    }
    if (segment == 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    return static_cast<uint8_t>(((segment << 4) | ((sample >> (segment + 3)) & 0xF)) ^ mask);
}

// Every 16-bit input, one by one and as one stream, gives the reference's code.
TEST(MuLawEncode, EveryInputMatchesTheReferenceEncoder) {
    std::vector<int16_t> all(65536);
    for (int x = -32768; x <= 32767; ++x) {
        all[x + 32768] = static_cast<int16_t>(x);
        ASSERT_EQ(MuLawEncode(static_cast<int16_t>(x)), ReferenceMuLaw(x)) << "sample " << x;
    }
    CAudioCompressor c;
    ASSERT_TRUE(c.SetCompressType(8));
    std::vector<uint8_t> out(all.size() + 1);
    ASSERT_EQ(c.StreamEncode(all.data(), static_cast<int>(all.size()), out.data()), 65536);
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(out[x + 32768], ReferenceMuLaw(x)) << "sample " << x;
    }
}

// ---------------------------------------------------------------- framing

std::vector<int16_t> Ramp(int n, int step = 97) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(((i * step) % 20000) - 10000);
    }
    return v;
}

TEST(CAudioCompressor, MuLawFrameLeavesNothingWaiting) {
    CAudioCompressor c;
    ASSERT_TRUE(c.SetCompressType(8));
    std::vector<int16_t> pcm = Ramp(1024);
    std::vector<uint8_t> out(1024 + 1);
    ASSERT_EQ(c.StreamEncode(pcm.data(), 1024, out.data()), 1024);
    EXPECT_EQ(c.SamplesWaiting(), 0);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(out[i], MuLawEncode(pcm[i])) << i;
    }
}

TEST(CAudioCompressor, ThreeBitsKeepsPartialGroupForNextCall) {
    std::vector<int16_t> pcm = Ramp(16);
    CAudioCompressor split;
    ASSERT_TRUE(split.SetCompressType(3));
    uint8_t out[16] = {};
    ASSERT_EQ(split.StreamEncode(pcm.data(), 10, out), 3);
    EXPECT_EQ(split.SamplesWaiting(), 2);
    ASSERT_EQ(split.StreamEncode(pcm.data() + 10, 6, out + 3), 3);
    EXPECT_EQ(split.SamplesWaiting(), 0);

    CAudioCompressor whole;
    ASSERT_TRUE(whole.SetCompressType(3));
    uint8_t expected[16] = {};
    ASSERT_EQ(whole.StreamEncode(pcm.data(), 16, expected), 6);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(expected, expected + 6));
}

// Each group is one little-endian bit string, first code word lowest.
TEST(CAudioCompressor, PacksCodeWordsLowestFirstForEveryWidth) {
    struct Width {
        int bits;
        int bytes_per_group;
        int words_per_group;
    };
    const Width widths[] = {{2, 1, 4}, {3, 3, 8}, {4, 1, 2}, {5, 5, 8}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.bits);
        const int groups = 50;
        std::vector<int16_t> pcm = Ramp(groups * w.words_per_group, 1313);
        CAudioCompressor c;
        ASSERT_TRUE(c.SetCompressType(w.bits));
        std::vector<uint8_t> out(pcm.size() + 8);
        ASSERT_EQ(c.StreamEncode(pcm.data(), static_cast<int>(pcm.size()), out.data()),
                  groups * w.bytes_per_group);

        G726Coder coder(w.bits);
        for (int g = 0; g < groups; ++g) {
            uint64_t expected = 0;
            for (int k = 0; k < w.words_per_group; ++k) {
                uint64_t code =
                    static_cast<uint64_t>(coder.Encode(pcm[g * w.words_per_group + k] >> 2));
                ASSERT_LT(code, 1u << w.bits);
                expected |= code << (k * w.bits);
            }
            uint64_t got = 0;
            for (int k = 0; k < w.bytes_per_group; ++k) {
                got |= static_cast<uint64_t>(out[g * w.bytes_per_group + k]) << (8 * k);
            }
            ASSERT_EQ(got, expected) << "group " << g;
        }
    }
}

TEST(CAudioCompressor, CallLargerThanPendingArrayEncodesEverything) {
    CAudioCompressor c;
    ASSERT_TRUE(c.SetCompressType(8));
    std::vector<int16_t> pcm = Ramp(5000);
    std::vector<uint8_t> out(5001);
    ASSERT_EQ(c.StreamEncode(pcm.data(), 5000, out.data()), 5000);
    EXPECT_EQ(out[4999], MuLawEncode(pcm[4999]));
    ASSERT_EQ(c.StreamEncode(pcm.data(), 3, out.data()), 3);

    ASSERT_TRUE(c.SetCompressType(5));
    ASSERT_EQ(c.StreamEncode(pcm.data(), 3, out.data()), 0);
    EXPECT_EQ(c.SamplesWaiting(), 3);
    ASSERT_EQ(c.StreamEncode(pcm.data(), 4998, out.data()), 5000 / 8 * 5);
    EXPECT_EQ(c.SamplesWaiting(), 1);
}

TEST(CAudioCompressor, UnsupportedWidthResetsStateAndKeepsWidth) {
    CAudioCompressor none;
    EXPECT_FALSE(none.SetCompressType(6));
    std::vector<int16_t> pcm = Ramp(400, 577);
    std::vector<uint8_t> out(512);
    EXPECT_EQ(none.StreamEncode(pcm.data(), 400, out.data()), 0);
    EXPECT_EQ(none.Bits(), 0);

    // After a failed switch the coder restarts from its initial state but
    // still codes 4 bits: its output equals that of a fresh coder.
    CAudioCompressor c;
    ASSERT_TRUE(c.SetCompressType(4));
    ASSERT_EQ(c.StreamEncode(pcm.data(), 400, out.data()), 200);
    for (int bad : {6, 7, 0, -1, 16}) {
        EXPECT_FALSE(c.SetCompressType(bad)) << bad;
    }
    EXPECT_EQ(c.Bits(), 4);
    std::vector<int16_t> next = Ramp(300, 331);
    std::vector<uint8_t> after(256);
    ASSERT_EQ(c.StreamEncode(next.data(), 300, after.data()), 150);

    CAudioCompressor fresh;
    ASSERT_TRUE(fresh.SetCompressType(4));
    std::vector<uint8_t> expected(256);
    ASSERT_EQ(fresh.StreamEncode(next.data(), 300, expected.data()), 150);
    EXPECT_EQ(after, expected);
}

// ---------------------------------------------------- G.726 through FFmpeg

std::vector<int16_t> SumOfSines(int n) {
    std::vector<int16_t> v(n);
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        double t = i / 8000.0;
        double s = 7000 * std::sin(2 * kPi * 440 * t) + 3500 * std::sin(2 * kPi * 1230 * t + 1) +
                   1800 * std::sin(2 * kPi * 2750 * t + 2);
        // Fade in and out so the coder also adapts to silence and onset.
        double env = std::fmin(1.0, std::fmin(i, n - 1 - i) / 800.0);
        v[i] = static_cast<int16_t>(std::lround(s * env));
    }
    return v;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<int16_t> ReadPcm(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return pcm;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int>& decoded) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        double e = static_cast<double>(decoded[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / noise);
}

struct G726Width {
    int bits;
    double min_snr_local;   // the coder's own reconstruction: a conforming decoder's output
    double min_snr_ffmpeg;  // FFmpeg's g726le decoder reading our stream
};

class G726Stream : public ::testing::TestWithParam<G726Width> {};

// Encodes three seconds of a sum of sines, checks the signal-to-noise ratio
// of the standard reconstruction, and decodes the packed stream with FFmpeg.
// FFmpeg's decoder deviates slightly from the standard's arithmetic (at
// 40 kbit/s it leaks the zero coefficients by 2^-8 instead of 2^-9), so its
// output is checked for a usable signal rather than bit for bit.
TEST_P(G726Stream, DecodesToTheSignal) {
    const G726Width w = GetParam();
    const int n = 3 * 8000;
    std::vector<int16_t> pcm = SumOfSines(n);

    // Uneven call sizes exercise the pending samples between calls.
    CAudioCompressor c;
    ASSERT_TRUE(c.SetCompressType(w.bits));
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> buf(4096);
    const int sizes[] = {1000, 7, 333, 2048, 1};
    int pos = 0;
    for (int k = 0; pos < n; ++k) {
        int count = std::min(sizes[k % 5], n - pos);
        int got = c.StreamEncode(pcm.data() + pos, count, buf.data());
        encoded.insert(encoded.end(), buf.begin(), buf.begin() + got);
        pos += count;
    }
    const int coded = static_cast<int>(encoded.size()) * 8 / w.bits;
    ASSERT_EQ(coded + c.SamplesWaiting(), n);

    G726Coder local(w.bits);
    std::vector<int> reconstructed(coded);
    for (int i = 0; i < coded; ++i) {
        local.Encode(pcm[i] >> 2);
        reconstructed[i] = std::max(-32768, std::min(32767, local.Reconstructed() * 4));
    }
    const double snr_local = SnrDb(pcm, reconstructed);

    const std::string base = ::testing::TempDir() + "korb_g726_" + std::to_string(getpid()) + "_" +
                             std::to_string(w.bits);
    ASSERT_TRUE(WriteFile(base + ".g726", encoded));
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f g726le -code_size " +
        std::to_string(w.bits) + " -sample_rate 8000 -i " + base + ".g726 -f s16le " + base +
        ".raw";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> decoded = ReadPcm(base + ".raw");
    std::remove((base + ".g726").c_str());
    std::remove((base + ".raw").c_str());
    ASSERT_EQ(static_cast<int>(decoded.size()), coded);
    const double snr_ffmpeg = SnrDb(pcm, std::vector<int>(decoded.begin(), decoded.end()));

    std::printf("G.726 %d bits: SNR %.1f dB (standard decoder), %.1f dB (FFmpeg)\n", w.bits,
                snr_local, snr_ffmpeg);
    EXPECT_GT(snr_local, w.min_snr_local);
    EXPECT_GT(snr_ffmpeg, w.min_snr_ffmpeg);
}

// FNV-1a over the bytes: a short fingerprint of a whole encoded stream.
uint64_t Fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Signals that take the coder through all of its paths: speech-like sines
// with onset and fade, a ramp, full-scale noise (the clamps and the largest
// steps), silence, and a steady tone that breaks into a loud square wave
// (the tone and transition detectors reset the predictor).
std::vector<int16_t> CoderWorkout() {
    std::vector<int16_t> v = SumOfSines(3 * 8000);
    const std::vector<int16_t> ramp = Ramp(4000);
    v.insert(v.end(), ramp.begin(), ramp.end());
    uint32_t lcg = 1;
    for (int i = 0; i < 8000; ++i) {
        lcg = lcg * 1103515245u + 12345u;
        v.push_back(static_cast<int16_t>(lcg >> 16));
    }
    v.insert(v.end(), 2000, 0);
    for (int i = 0; i < 8000; ++i) {
        v.push_back(static_cast<int16_t>(std::lround(3000 * std::sin(i * 2 * 3.14159265 / 8))));
    }
    for (int i = 0; i < 4000; ++i) {
        v.push_back((i / 20) % 2 ? 30000 : -30000);
    }
    return v;
}

// The encoded streams stay bit for bit what this coder has always sent.
TEST(CAudioCompressor, EncodedStreamsKeepTheirFingerprints) {
    struct Expected {
        int bits;
        uint64_t fingerprint;
    };
    const Expected expected[] = {
        {2, 0xc95e6e25788105a5ull}, {3, 0x06651a672f6cc955ull}, {4, 0x56fd042267488c11ull},
        {5, 0x51b600c1f68cff14ull}, {8, 0x3328746e57055488ull},
    };
    const std::vector<int16_t> pcm = CoderWorkout();
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.bits);
        CAudioCompressor c;
        ASSERT_TRUE(c.SetCompressType(e.bits));
        std::vector<uint8_t> encoded;
        std::vector<uint8_t> buf(4096);
        const int sizes[] = {1024, 13, 1000, 2048, 3};
        size_t pos = 0;
        for (int k = 0; pos < pcm.size(); ++k) {
            const int count = static_cast<int>(std::min<size_t>(sizes[k % 5], pcm.size() - pos));
            const int got = c.StreamEncode(pcm.data() + pos, count, buf.data());
            encoded.insert(encoded.end(), buf.begin(), buf.begin() + got);
            pos += static_cast<size_t>(count);
        }
        EXPECT_EQ(Fingerprint(encoded), e.fingerprint);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, G726Stream,
                         ::testing::Values(G726Width{2, 11, 11}, G726Width{3, 17, 17},
                                           G726Width{4, 23, 22}, G726Width{5, 28, 4}),
                         [](const ::testing::TestParamInfo<G726Width>& info) {
                             return "Bits" + std::to_string(info.param.bits);
                         });

}  // namespace
}  // namespace korb
