/*
 * Turns the server names, request targets and header text that callers pass into forms a back end
 * can send, and holds the parts of HttpClientRequest that need no client library. Send fills the
 * raw headers, the body and any break-off error; the members here hand them out, with Read moving
 * body_read_ forward. Header names are compared through HeaderName, so case and surrounding blanks
 * make no difference.
 */
#include "platform/http_client_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/http_client.h"

namespace korb {
namespace http_client_rules {

bool UsableServer(const std::string& server) {
    if (server.empty()) {
        return false;
    }
    for (unsigned char c : server) {
        // As unsigned values, bytes from 0x80 up also fail the 0x7F test. A colon passes, because
        // a bare IPv6 address such as ::1 needs it.
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '[' ||
            c == ']') {
            return false;
        }
    }
    return true;
}

std::string RequestTarget(const std::string& object) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : object) {
        // A percent sign goes through as it is, so encoded text is not encoded twice: "a b%20c"
        // becomes "/a%20b%20c".
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (out.empty() || (out[0] != '/' && out != "*")) {
        out.insert(out.begin(), '/');
    }
    return out;
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) {
        ++b;
    }
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) {
        --e;
    }
    return text.substr(b, e - b);
}

void ForEachHeaderLine(const std::string& headers,
                       const std::function<bool(const std::string&)>& visit) {
    size_t pos = 0;
    // The pass with pos equal to the size sees an empty line and ends the loop. CR LF leaves an
    // empty piece between its two characters, which the colon test drops.
    while (pos <= headers.size()) {
        const size_t end = headers.find_first_of("\r\n", pos);
        const std::string line =
            headers.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.find(':') != std::string::npos && !TrimBlanks(line).empty() && !visit(line)) {
            return;
        }
        if (end == std::string::npos) {
            return;
        }
        pos = end + 1;
    }
}

std::string HeaderName(const std::string& line) {
    const size_t colon = line.find(':');
    // Text without a colon is taken whole as the name, which lets HasHeader accept a bare
    // "Connection".
    std::string name = TrimBlanks(colon == std::string::npos ? line : line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

std::string HeaderValue(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : TrimBlanks(line.substr(colon + 1));
}

int64_t ContentLength(const std::string& value) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // strtoull would accept a sign or leading blanks, hence the digit test; "12x" stops at the x
    // and gives -1. An overflowing number comes back as ULLONG_MAX and is capped below.
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0') {
        return -1;
    }
    return n > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n);
}

}  // namespace http_client_rules

// What both back ends keep the same way: the headers the plug-in added, the
// last answer's raw headers and its body as read into the layer.

bool HttpClientRequest::HasHeader(const std::string& name) const {
    const std::string wanted = http_client_rules::HeaderName(name);
    for (const std::string& h : headers_) {
        if (http_client_rules::HeaderName(h) == wanted) {
            return true;
        }
    }
    return false;
}

bool HttpClientRequest::QueryRawHeaders(std::string* raw) const {
    if (client_ == nullptr || !headers_complete_) {
        return false;
    }
    if (raw != nullptr) {
        *raw = raw_headers_;
    }
    return true;
}

bool HttpClientRequest::BodyOverBound(int64_t* declared) const {
    if (declared != nullptr) {
        *declared = declared_length_;
    }
    return body_capped_;
}

bool HttpClientRequest::Read(char* buffer, size_t max, size_t* delivered) {
    size_t n = 0;
    if (buffer != nullptr && body_read_ < body_.size()) {
        n = std::min(max, body_.size() - body_read_);
        std::copy(body_.data() + body_read_, body_.data() + body_read_ + n, buffer);
        body_read_ += n;
    }
    if (delivered != nullptr) {
        *delivered = n;
    }
    // Send had already succeeded when the body broke off, so its error was set aside and becomes
    // the current one only here. Each Read of such a body returns false, even the one that
    // delivers bytes.
    if (body_broken_) {
        error_text_ = body_error_text_;
        error_number_ = body_error_number_;
        return false;
    }
    return true;
}

}  // namespace korb
