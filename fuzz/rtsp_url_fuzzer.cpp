// The RTSP library's URL builder: the stream URL the recorder handed out and
// the credentials of Start, split into what libavformat and the relay use and
// the form that log lines show.
//
// Input: the URL, the user name and the password, each ended by a NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "request_line_check.h"
#include "rtsp_log.h"
#include "rtsp_url.h"

namespace {

size_t AuthorityStart(const std::string& url) {
    const size_t scheme = url.find("://");
    return scheme == std::string::npos ? url.size() : scheme + 3;
}

// Where the authority of an rtsp:// URL ends.
size_t AuthorityEnd(const std::string& url) {
    return std::min(url.find_first_of("/?#", AuthorityStart(url)), url.size());
}

// What log lines show of a target: its logged URL, and its libavformat URL
// through the filter of FFmpeg's messages.
std::vector<std::string> LoggedForms(const korb::rtsp::RtspTarget& t) {
    return {t.safeUrl, korb::rtsp::WithoutCredentials(t.url),
            korb::rtsp::WithoutCredentials("ffmpeg: method DESCRIBE failed on " + t.url + " now")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    for (size_t start = 0; fields.size() < 3;) {
        const size_t end = input.find('\0', start);
        fields.push_back(
            start <= input.size()
                ? input.substr(start, end == std::string::npos ? std::string::npos : end - start)
                : std::string());
        start = end == std::string::npos ? input.size() + 1 : end + 1;
    }
    const std::string& url = fields[0];
    const std::string& user = fields[1];
    const std::string& password = fields[2];

    korb::rtsp::RtspTarget t;
    if (!korb::rtsp::BuildRtspTarget(url, user, password, &t)) {
        return 0;
    }
    FUZZ_CHECK(FitsARequestLine(t.url) && FitsARequestLine(t.safeUrl), "URLs fit a request line");
    FUZZ_CHECK(!t.host.empty(), "a host");
    FUZZ_CHECK(t.safeUrl.rfind(t.secure ? "rtsps://" : "rtsp://", 0) == 0, "the scheme leads");
    const size_t authority = t.safeUrl.find("://") + 3;
    const size_t authorityEnd =
        std::min(t.safeUrl.find_first_of("/?#", authority), t.safeUrl.size());
    FUZZ_CHECK(t.safeUrl.find('@', authority) == std::string::npos ||
                   t.safeUrl.find('@', authority) > authorityEnd,
               "the logged URL has no user part");
    FUZZ_CHECK(korb::rtsp::SameServer(t.host, t.port, t.host, t.port), "a server is itself");
    FUZZ_CHECK(user.empty() || (t.user == user && t.password == password),
               "the credentials given are the ones used");

    // No logged form depends on the password: with another one in its place
    // every log line reads the same.
    if (!user.empty()) {
        korb::rtsp::RtspTarget other;
        FUZZ_CHECK(korb::rtsp::BuildRtspTarget(url, user, "other password", &other),
                   "the password does not decide whether the URL is taken");
        FUZZ_CHECK(LoggedForms(t) == LoggedForms(other), "no password in a log line");
    }
    // The same for a password in the URL's own user part.
    const size_t at = url.rfind('@', AuthorityEnd(url) - 1);
    const size_t colon = url.find(':', AuthorityStart(url));
    if (user.empty() && at != std::string::npos && at >= AuthorityStart(url) && colon < at) {
        const std::string replaced = url.substr(0, colon + 1) + "other" + url.substr(at);
        korb::rtsp::RtspTarget other;
        if (korb::rtsp::BuildRtspTarget(replaced, "", "", &other)) {
            std::vector<std::string> mine = LoggedForms(t);
            mine.push_back(korb::rtsp::WithoutCredentials(url));
            std::vector<std::string> theirs = LoggedForms(other);
            theirs.push_back(korb::rtsp::WithoutCredentials(replaced));
            FUZZ_CHECK(mine == theirs, "no password of the URL in a log line");
        }
    }
    return 0;
}
