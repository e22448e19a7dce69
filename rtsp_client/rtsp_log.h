#pragma once
// The library's own debug lines: one line on standard error per call when the
// environment variable KORB_DEBUG is set and not "0". The library is an
// outside component and does not use the plug-in's debug sink.
#include <string>

namespace korb::rtsp {

bool LogEnabled();

// printf-style (C99 formats: on Windows the build asks mingw for its own
// conforming printf); a line break is added.
#if defined(_WIN32)
#define KORB_RTSP_PRINTF __attribute__((format(gnu_printf, 1, 2)))
#else
#define KORB_RTSP_PRINTF __attribute__((format(printf, 1, 2)))
#endif
void Log(const char* pattern, ...) KORB_RTSP_PRINTF;

// Replaces the user part of every URL in the text by "***", so that no
// password reaches a log line.
std::string WithoutCredentials(const std::string& text);

// Routes FFmpeg's own messages (errors only) to Log and silences the rest.
void InstallFfmpegLogger();

// FFmpeg's RTP reader reports the packets it stopped waiting for only in a
// message ("RTP: missed %d packets"); the listener gets each count with the
// context that logged it.
using MissedPacketsListener = void (*)(void* context, int missed);
void SetMissedPacketsListener(MissedPacketsListener listener);

}  // namespace korb::rtsp
