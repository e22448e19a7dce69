#include "wav_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korb::cli {
namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void Chunk(std::vector<uint8_t>* out, const char* id, const std::vector<uint8_t>& body,
           uint32_t declared) {
    out->insert(out->end(), id, id + 4);
    Put32(out, declared);
    out->insert(out->end(), body.begin(), body.end());
}

std::vector<uint8_t> Format(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> f;
    Put16(&f, format);
    Put16(&f, channels);
    Put32(&f, rate);
    Put32(&f, rate * channels * bits / 8);
    Put16(&f, static_cast<uint16_t>(channels * bits / 8));
    Put16(&f, bits);
    return f;
}

struct WavCase {
    const char* name;
    bool ok;
    const char* error;  // part of the sentence when not ok
    std::vector<uint8_t> (*build)();
};

std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Put32(&out, static_cast<uint32_t>(chunks.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

const std::vector<uint8_t> kSamples = {1, 0, 2, 0, 3, 0, 4, 0};

const WavCase kCases[] = {
    {"PlainPcm", true, "",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "fmt ", Format(1, 1, 8000, 16), 16);
         Chunk(&c, "data", kSamples, 8);
         return Riff(c);
     }},
    {"OddChunkBeforeFormatIsSkippedWithItsPadByte", true, "",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "LIST", {'a', 'b', 'c', 0}, 3);  // 3 bytes and a pad byte
         Chunk(&c, "fmt ", Format(1, 1, 8000, 16), 16);
         Chunk(&c, "data", kSamples, 8);
         return Riff(c);
     }},
    {"NotRiff", false, "not a WAV file", [] { return std::vector<uint8_t>(44, 0); }},
    {"NoFormat", false, "no format chunk",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "LIST", {0, 0}, 2);
         return Riff(c);
     }},
    {"DataBeforeFormat", false, "before its format chunk",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "data", kSamples, 8);
         Chunk(&c, "fmt ", Format(1, 1, 8000, 16), 16);
         return Riff(c);
     }},
    {"DataCutShort", false, "cut short",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "fmt ", Format(1, 1, 8000, 16), 16);
         Chunk(&c, "data", kSamples, 4000);
         return Riff(c);
     }},
    {"NotPcm", false, "not linear PCM",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "fmt ", Format(6, 1, 8000, 8), 16);  // A-law
         Chunk(&c, "data", kSamples, 8);
         return Riff(c);
     }},
    {"HalfASample", false, "whole number of samples",
     [] {
         std::vector<uint8_t> c;
         Chunk(&c, "fmt ", Format(1, 1, 8000, 16), 16);
         Chunk(&c, "data", {1, 2, 3}, 3);
         c.push_back(0);
         return Riff(c);
     }},
};

class WavReaderTest : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavReaderTest, ParsesOrSaysWhy) {
    const WavCase& c = GetParam();
    WavAudio audio;
    std::string error;
    EXPECT_EQ(ParseWav(c.build(), &audio, &error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(audio.sampleRate, 8000u);
        EXPECT_EQ(audio.channels, 1u);
        EXPECT_EQ(audio.bitsPerSample, 16u);
        EXPECT_EQ(audio.samples, kSamples);
    } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WavReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korb::cli
