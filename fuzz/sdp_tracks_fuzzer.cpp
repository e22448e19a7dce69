// The RTSP library's session-description reader: a DESCRIBE answer's body,
// whose control URLs go into SETUP and PLAY request lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "request_line_check.h"
#include "sdp_tracks.h"

namespace {

// An empty control passes the first check, so what it resolves to is checked as well.
void CheckControl(const std::string& control) {
    FUZZ_CHECK(FitsARequestLine(control), "a control URL fits a request line");
    // The base comes with and without a final slash, so a relative control is joined in both
    // situations.
    for (const char* base : {"rtsp://127.0.0.1:554/stream", "rtsp://127.0.0.1:554/stream/"}) {
        FUZZ_CHECK(FitsARequestLine(korb::rtsp::ResolveControlUrl(base, control)),
                   "the URL a control names fits a request line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libavformat reads no description above 16 KiB either.
    if (size > 16384) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    korb::rtsp::SdpDescription sdp;
    korb::rtsp::SdpProblem problem = korb::rtsp::SdpProblem::kNone;
    const bool ok = korb::rtsp::ParseSdp(text, &sdp, &problem);
    // The result and the problem must agree both ways, so a refusal without a reason fails as
    // well.
    FUZZ_CHECK(ok == (problem == korb::rtsp::SdpProblem::kNone), "a refusal says why");
    if (!ok) {
        return 0;
    }
    FUZZ_CHECK(!sdp.tracks.empty(), "a description has a media section");
    // The session's own control is held to the same rule as those of the tracks.
    CheckControl(sdp.control);
    for (const korb::rtsp::SdpTrack& track : sdp.tracks) {
        CheckControl(track.control);
        for (int type : track.payloadTypes) {
            FUZZ_CHECK(type >= 0 && type <= 999, "payload types are small numbers");
        }
        const int pcmu = korb::rtsp::PcmuPayloadType(track);
        // -1 means the track has no PCMU, which needs no match. Any other answer must occur in the
        // list: with types 0 and 96, an answer of 0 passes and 8 fails.
        bool listed = pcmu == -1;
        for (int type : track.payloadTypes) {
            listed = listed || type == pcmu;
        }
        FUZZ_CHECK(listed, "the PCMU payload type is one of the track's");
    }
    return 0;
}
