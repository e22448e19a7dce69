#include "testing/picture_probe.h"

#include <cstdio>

#include "testing/program_run.h"

namespace korb::cli::testing {

bool DecodeWithFfmpeg(const std::string& path, DecodedPicture* picture, std::string* error) {
    const ProgramResult probe =
        RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height", "-of", "csv=p=0:s=x", path},
                   {}, 10000);
    int width = 0, height = 0;
    if (probe.exitCode != 0 || std::sscanf(probe.out.c_str(), "%dx%d", &width, &height) != 2) {
        *error = "ffprobe cannot read " + path + ": " + probe.err;
        return false;
    }
    const ProgramResult raw = RunProgram(
        {"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        {}, 10000);
    const size_t expected = static_cast<size_t>(width) * height * 3;
    if (raw.exitCode != 0 || raw.out.size() != expected) {
        *error = "ffmpeg cannot decode " + path + ": " + raw.err;
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(raw.out.begin(), raw.out.end());
    return true;
}

}  // namespace korb::cli::testing
