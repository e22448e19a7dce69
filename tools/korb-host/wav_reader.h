#pragma once
// Reads the samples of a WAV file for two-way audio: RIFF/WAVE with a PCM
// "fmt " chunk and a "data" chunk, other chunks skipped.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli {

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> samples;  // the data chunk as stored (little-endian)
};

// Parses a whole file image. False with a sentence in *error for anything
// that is not a well-formed PCM WAV.
bool ParseWav(const std::vector<uint8_t>& file, WavAudio* audio, std::string* error);

bool ReadWavFile(const std::string& path, WavAudio* audio, std::string* error);

}  // namespace korb::cli
