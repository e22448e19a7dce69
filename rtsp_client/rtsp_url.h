#pragma once
// The stream address the recorder handed out, split for the library's
// sessions: where to connect, the URL to ask for (without a user part), and
// the credentials to answer a challenge with.
#include <cstdint>
#include <string>

namespace korb::rtsp {

struct RtspTarget {
    std::string url;      // libavformat's form: the credentials in the user part, percent-encoded
    std::string safeUrl;  // the same without user part: for requests and log lines
    std::string host;     // server host name or address (IPv6 without brackets)
    uint16_t port = 554;  // server port, the scheme's default when the URL has none
    bool secure = false;  // rtsps://
    std::string rest;     // what follows the authority: path, query, fragment
    // The credentials given, else those of the URL's own user part (decoded).
    std::string user;
    std::string password;
};

// Every byte except the unreserved characters of RFC 3986 becomes %XX.
std::string PercentEncode(const std::string& text);

// %XX becomes its byte; anything else stays.
std::string PercentDecode(const std::string& text);

// Splits an rtsp:// or rtsps:// URL and puts user and password into it. An
// empty user keeps a user part the URL already has. False for anything that is
// not such a URL, and for control characters or spaces anywhere in it (they
// would end up in the request line).
bool BuildRtspTarget(const std::string& url, const std::string& user, const std::string& password,
                     RtspTarget* out);

// The same server: host names compared without case, ports as numbers.
bool SameServer(const std::string& hostA, uint16_t portA, const std::string& hostB, uint16_t portB);

// "host:port", IPv6 addresses in brackets: for log lines and URLs.
std::string HostAndPort(const std::string& host, uint16_t port);

}  // namespace korb::rtsp
