#pragma once
// The stream address as libavformat opens it: the credentials given to Start
// go into the URL's user part, percent-encoded, so that libavformat can answer
// the server's Basic or Digest challenge.
#include <cstdint>
#include <string>

namespace korb::rtsp {

struct RtspTarget {
    std::string url;      // what libavformat opens, credentials inside
    std::string safeUrl;  // the same without user part, for log lines
    std::string host;     // server host name or address (IPv6 without brackets)
    uint16_t port = 554;  // server port, the scheme's default when the URL has none
};

// Every byte except the unreserved characters of RFC 3986 becomes %XX.
std::string PercentEncode(const std::string& text);

// Splits an rtsp:// or rtsps:// URL and puts user and password into it. An
// empty user keeps a user part the URL already has. False for anything that is
// not such a URL, and for control characters or spaces anywhere in it (they
// would end up in the request line).
bool BuildRtspTarget(const std::string& url, const std::string& user, const std::string& password,
                     RtspTarget* out);

}  // namespace korb::rtsp
