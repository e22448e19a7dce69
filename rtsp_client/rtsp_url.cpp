/*
 * Turns a stream URL and optional credentials into an RtspTarget, and offers the encoding,
 * comparison and formatting helpers that go with it. BuildRtspTarget cuts the text from left to
 * right: scheme, authority, rest, then the user part off the authority, then host and port.
 * Credentials leave in two forms, plain in user and password and inside url, while safeUrl is
 * assembled without them. The functions share no state, and parsing failures are reported by a
 * false return alone.
 */
#include "rtsp_url.h"

#include <cctype>
#include <cstdlib>

namespace korb::rtsp {
namespace {

// Only text is folded to lower case, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool ParsePort(const std::string& text, uint16_t* port) {
    // Five digits at most keep the sum below 100000, so it cannot overflow; "00554" still passes
    // as 554.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

int HexValue(char c) {
    if (isdigit(static_cast<unsigned char>(c))) {
        return c - '0';
    }
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist: a "%4" at the end of the text is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            // On a bad digit only the '%' is copied and the scan resumes right after it, so "%%41"
            // becomes "%A".
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool SameServer(const std::string& hostA, uint16_t portA, const std::string& hostB,
                uint16_t portB) {
    if (portA != portB || hostA.size() != hostB.size()) {
        return false;
    }
    for (size_t i = 0; i < hostA.size(); ++i) {
        if (tolower(static_cast<unsigned char>(hostA[i])) !=
            tolower(static_cast<unsigned char>(hostB[i]))) {
            return false;
        }
    }
    return true;
}

std::string HostAndPort(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7f, as the index into kHex
    // needs.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool BuildRtspTarget(const std::string& url, const std::string& user, const std::string& password,
                     RtspTarget* out) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    std::string scheme;
    uint16_t defaultPort = 0;
    if (StartsWithNoCase(url, "rtsp://")) {
        scheme = "rtsp";
        defaultPort = 554;
    } else if (StartsWithNoCase(url, "rtsps://")) {
        scheme = "rtsps";
        defaultPort = 322;
    } else {
        return false;
    }
    size_t authorityStart = scheme.size() + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = url.size();
    }
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    std::string rest = url.substr(authorityEnd);

    // The last '@' ends the user part: recorders hand out URLs with a raw '@'
    // in the password.
    std::string userInfo;
    // "admin:p@ss@cam" gives the user part "admin:p@ss" and the host "cam".
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        userInfo = authority.substr(0, at);
        authority.erase(0, at + 1);
    }

    std::string host;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails here: "fe80::1" splits into "fe80" and ":1",
        // which ParsePort refuses.
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return false;
    }
    // Filled locally and copied at the end, so a failure leaves *out untouched.
    RtspTarget target;
    target.host = host;
    target.port = defaultPort;
    target.secure = scheme == "rtsps";
    target.rest = rest;
    // An empty port, as in "cam:", keeps the scheme's default.
    if (!portText.empty() && !ParsePort(portText, &target.port)) {
        return false;
    }
    // A given user replaces the URL's whole user part; a password without a user is ignored.
    if (!user.empty()) {
        userInfo = PercentEncode(user) + ":" + PercentEncode(password);
        target.user = user;
        target.password = password;
    } else if (!userInfo.empty()) {
        // Splitting before decoding keeps an encoded colon in the name: "a%3Ab:c" gives user "a:b"
        // and password "c".
        const size_t colon = userInfo.find(':');
        target.user = PercentDecode(userInfo.substr(0, colon));
        target.password =
            colon == std::string::npos ? std::string() : PercentDecode(userInfo.substr(colon + 1));
    }
    target.safeUrl = scheme + "://" + authority + rest;
    target.url = scheme + "://" + (userInfo.empty() ? "" : userInfo + "@") + authority + rest;
    *out = target;
    return true;
}

}  // namespace korb::rtsp
