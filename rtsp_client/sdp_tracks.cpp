#include "sdp_tracks.h"

#include <cctype>
#include <cstdlib>

#include "rtsp_message.h"

namespace korb::rtsp {
namespace {

bool ToInt(const std::string& text, int* value) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    int v = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string::npos) {
            break;
        }
        size_t end = text.find_first_of(" \t", start);
        words.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        pos = end == std::string::npos ? text.size() : end;
    }
    return words;
}

// A control URL goes into SETUP and PLAY request lines as it stands.
bool ControlFitsARequestLine(const std::string& control) {
    for (unsigned char c : control) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string TrimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

bool ParseSdp(const std::string& text, SdpDescription* out, SdpProblem* problem) {
    SdpProblem unused;
    problem = problem != nullptr ? problem : &unused;
    *problem = SdpProblem::kNone;
    SdpDescription sdp;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 2 || line[1] != '=') {
            continue;
        }
        const std::string value = line.substr(2);
        if (line[0] == 'm') {
            std::vector<std::string> words = Words(value);
            SdpTrack track;
            track.media = words.empty() ? std::string() : words[0];
            for (size_t i = 3; i < words.size(); ++i) {
                int type = 0;
                if (ToInt(words[i], &type)) {
                    track.payloadTypes.push_back(type);
                }
            }
            sdp.tracks.push_back(track);
            continue;
        }
        if (line[0] != 'a') {
            continue;
        }
        SdpTrack* track = sdp.tracks.empty() ? nullptr : &sdp.tracks.back();
        if (value.compare(0, 8, "control:") == 0) {
            const std::string control = TrimBlanks(value.substr(8));
            if (!ControlFitsARequestLine(control)) {
                *problem = SdpProblem::kBadControl;
                return false;
            }
            (track != nullptr ? track->control : sdp.control) = control;
        } else if (track != nullptr && value.compare(0, 7, "rtpmap:") == 0) {
            std::vector<std::string> words = Words(value.substr(7));
            int type = 0;
            if (words.size() >= 2 && ToInt(words[0], &type)) {
                track->maps.emplace_back(type, words[1]);
            }
        } else if (track != nullptr && (value == "sendonly" || value == "recvonly" ||
                                        value == "sendrecv" || value == "inactive")) {
            track->direction = value;
        }
    }
    if (sdp.tracks.empty()) {
        *problem = SdpProblem::kNoMedia;
        return false;
    }
    *out = sdp;
    return true;
}

int PcmuPayloadType(const SdpTrack& track) {
    for (int type : track.payloadTypes) {
        bool mapped = false;
        for (const auto& map : track.maps) {
            if (map.first != type) {
                continue;
            }
            mapped = true;
            // "PCMU/8000" or "PCMU/8000/1"
            std::string name = map.second.substr(0, map.second.find('/'));
            std::string rest = map.second.substr(name.size());
            if (EqualsNoCase(name, "PCMU") && (rest == "/8000" || rest == "/8000/1")) {
                return type;
            }
        }
        if (!mapped && type == 0) {
            return 0;  // the static payload type of PCMU
        }
    }
    return -1;
}

std::string ResolveControlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") {
        return base;
    }
    size_t scheme = control.find("://");
    if (scheme != std::string::npos && control.find('/') > scheme) {
        return control;
    }
    if (!base.empty() && base.back() == '/') {
        return base + control;
    }
    return base + "/" + control;
}

}  // namespace korb::rtsp
