#pragma once
// Reads a picture file back through FFmpeg's command-line tools (installed
// by scripts/setup), independent of the code that wrote it.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli::testing {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes

    // The pixel at (x, y) as R, G, B.
    const uint8_t* At(int x, int y) const { return rgb.data() + (y * width + x) * 3; }
};

// False with *error set when ffprobe or ffmpeg cannot read the file.
bool DecodeWithFfmpeg(const std::string& path, DecodedPicture* picture, std::string* error);

}  // namespace korb::cli::testing
