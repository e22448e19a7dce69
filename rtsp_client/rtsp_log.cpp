#include "rtsp_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace korb::rtsp {
namespace {

void FfmpegLog(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR || !LogEnabled()) {
        return;
    }
    (void)avcl;
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    if (n > 0) {
        Log("ffmpeg: %s", line);
    }
}

}  // namespace

bool LogEnabled() {
    const char* value = getenv("KORB_DEBUG");
    return value != nullptr && strcmp(value, "0") != 0;
}

void Log(const char* pattern, ...) {
    if (!LogEnabled()) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, pattern);
    vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    // One fprintf per line so that lines of different threads do not interleave.
    fprintf(stderr, "[DrexaRTSP] %s\n", line);
}

void InstallFfmpegLogger() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(FfmpegLog); });
}

}  // namespace korb::rtsp
