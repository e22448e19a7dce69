#include "wav_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korb::cli {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kMaxWavBytes = 64u << 20;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

}  // namespace

bool ParseWav(const std::vector<uint8_t>& file, WavAudio* audio, std::string* error) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return Fail(error, "not a WAV file (no RIFF/WAVE header)");
    }
    WavAudio out;
    bool have_format = false, have_data = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        const uint32_t size = Le32(chunk + 4);
        const size_t body = at + 8;
        if (size > file.size() - body) {
            return Fail(error, "the WAV file is cut short inside a chunk");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) {
                return Fail(error, "the WAV format chunk is too short");
            }
            const uint8_t* f = file.data() + body;
            const uint16_t format = Le16(f);
            if (format != kFormatPcm && format != kFormatExtensible) {
                return Fail(error, "the WAV file is not linear PCM (format " +
                                       std::to_string(format) + ")");
            }
            out.channels = Le16(f + 2);
            out.sampleRate = Le32(f + 4);
            out.bitsPerSample = Le16(f + 14);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                return Fail(error, "the WAV data chunk comes before its format chunk");
            }
            out.samples.assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                               file.begin() + static_cast<std::ptrdiff_t>(body + size));
            have_data = true;
            break;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!have_format) {
        return Fail(error, "the WAV file has no format chunk");
    }
    if (!have_data) {
        return Fail(error, "the WAV file has no data chunk");
    }
    const size_t frame = static_cast<size_t>(out.channels) * (out.bitsPerSample / 8);
    if (frame == 0 || out.samples.size() % frame != 0) {
        return Fail(error, "the WAV data is not a whole number of samples");
    }
    *audio = std::move(out);
    return true;
}

bool ReadWavFile(const std::string& path, WavAudio* audio, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxWavBytes) {
        return Fail(error, path + " is larger than 64 MiB");
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return Fail(error, "cannot read " + path);
    }
    if (!ParseWav(bytes, audio, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace korb::cli
