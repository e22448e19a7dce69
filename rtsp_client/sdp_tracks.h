#pragma once
// The media sections of a session description (RFC 4566) as far as an RTSP
// session needs them to set up its tracks.
#include <string>
#include <utility>
#include <vector>

namespace korb::rtsp {

struct SdpTrack {
    std::string media;              // "video", "audio", "application", ...
    std::string control;            // a=control, possibly relative
    std::string direction;          // "sendonly", "recvonly", "sendrecv", "inactive", or empty
    std::vector<int> payloadTypes;  // of the m= line, in order
    std::vector<std::pair<int, std::string>> maps;  // a=rtpmap: type, "PCMU/8000"
};

struct SdpDescription {
    std::string control;  // the session-level a=control, or empty
    std::vector<SdpTrack> tracks;
};

enum class SdpProblem {
    kNone,
    kNoMedia,     // the text holds no media section
    kBadControl,  // a control URL holds a CR, a NUL, another control character or a space
};

// False when the text holds no media section, or a control URL that could not
// go into a request line as it stands (problem, when given, says which). Lines
// end in LF or CR LF.
bool ParseSdp(const std::string& text, SdpDescription* out, SdpProblem* problem = nullptr);

// The payload type that carries G.711 mu-law at 8000 Hz on the track (the
// static type 0 or a mapped one), or -1.
int PcmuPayloadType(const SdpTrack& track);

// The URL a control attribute names: an absolute URL as it is, "*" or empty
// the base itself, anything else below the base.
std::string ResolveControlUrl(const std::string& base, const std::string& control);

}  // namespace korb::rtsp
