#pragma once
// A well-formed WAV file of 16-bit mono PCM, for the host program's talk.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli::testing {

inline std::string MonoPcmWav(const std::vector<int16_t>& samples, uint32_t rate = 8000) {
    std::string wav = "RIFF";
    auto put32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    auto put16 = [&wav](uint16_t v) {
        wav.push_back(static_cast<char>(v));
        wav.push_back(static_cast<char>(v >> 8));
    };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    put32(36 + bytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);  // bytes a second
    put16(2);         // bytes a frame
    put16(16);
    wav += "data";
    put32(bytes);
    for (int16_t s : samples) {
        put16(static_cast<uint16_t>(s));
    }
    return wav;
}

}  // namespace korb::cli::testing
