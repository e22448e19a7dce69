#include "rtsp_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#endif

extern "C" {
#include <libavutil/log.h>
}

namespace korb::rtsp {
namespace {

std::atomic<MissedPacketsListener> g_missedPackets{nullptr};

void FfmpegLog(void* avcl, int level, const char* fmt, va_list args) {
    static const char kMissed[] = "RTP: missed %d packets";
    MissedPacketsListener listener = g_missedPackets.load();
    if (listener != nullptr && fmt != nullptr && strncmp(fmt, kMissed, sizeof kMissed - 1) == 0) {
        va_list copy;
        va_copy(copy, args);
        const int missed = va_arg(copy, int);
        va_end(copy);
        listener(avcl, missed);
    }
    if (level > AV_LOG_ERROR || !LogEnabled()) {
        return;
    }
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    if (n > 0) {
        Log("ffmpeg: %s", WithoutCredentials(line).c_str());
    }
}

}  // namespace

std::string WithoutCredentials(const std::string& text) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) {
            break;
        }
        size_t authority = scheme + 3;
        // The user part may hold quotes (recorders hand out raw passwords):
        // only what cannot be in it ends the authority.
        size_t end = text.find_first_of("/?# \t\r\n", authority);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        out.append(text, from, authority - from);
        if (at != std::string::npos && at >= authority) {
            out += "***";
            from = at;
        } else {
            from = authority;
        }
    }
    out.append(text, from, std::string::npos);
    return out;
}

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
    // One write per line so that lines of different threads (and of the
    // plug-in) do not interleave. mingw's C99 printf writes an unbuffered
    // stream piece by piece, so on Windows the line goes out in one _write.
#if defined(_WIN32)
    char out[sizeof line + 16];
    const int n = snprintf(out, sizeof out, "[DrexaRTSP] %s\n", line);
    if (n > 0) {
        _write(2, out,
               static_cast<unsigned>(n < static_cast<int>(sizeof out) ? n : sizeof out - 1));
    }
#else
    fprintf(stderr, "[DrexaRTSP] %s\n", line);
#endif
}

void SetMissedPacketsListener(MissedPacketsListener listener) {
    g_missedPackets = listener;
}

void InstallFfmpegLogger() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(FfmpegLog); });
}

}  // namespace korb::rtsp
