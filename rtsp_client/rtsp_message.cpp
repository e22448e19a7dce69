#include "rtsp_message.h"

#include <cctype>
#include <cstdlib>

namespace korb::rtsp {
namespace {

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A whole decimal number that fits in a long, else -1.
long ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) {
        return -1;
    }
    long value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool ParseStartLine(const std::string& line, RtspMessage* message) {
    if (line.compare(0, 5, "RTSP/") == 0) {
        // "RTSP/1.0 200 OK"
        size_t space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 4) {
            return false;
        }
        long status = ParseNumber(line.substr(space + 1, 3));
        if (status < 100 || status > 999) {
            return false;
        }
        message->response = true;
        message->status = static_cast<int>(status);
        return true;
    }
    // "METHOD uri RTSP/1.0", a request of the server.
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string::npos || last == first || line.compare(last + 1, 5, "RTSP/") != 0) {
        return false;
    }
    message->response = false;
    message->method = line.substr(0, first);
    return true;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) !=
            tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

const std::string* RtspMessage::Header(const char* name) const {
    for (const RtspHeader& h : headers) {
        if (EqualsNoCase(h.name, name)) {
            return &h.value;
        }
    }
    return nullptr;
}

std::vector<std::string> RtspMessage::Headers(const char* name) const {
    std::vector<std::string> values;
    for (const RtspHeader& h : headers) {
        if (EqualsNoCase(h.name, name)) {
            values.push_back(h.value);
        }
    }
    return values;
}

long RtspMessage::CSeq() const {
    const std::string* value = Header("CSeq");
    return value != nullptr ? ParseNumber(*value) : -1;
}

RtspItem TakeRtspItem(std::string* input, RtspMessage* message, uint8_t* channel) {
    size_t skip = 0;
    while (skip < input->size() && ((*input)[skip] == '\r' || (*input)[skip] == '\n')) {
        ++skip;
    }
    input->erase(0, skip);
    if (input->empty()) {
        return RtspItem::kNeedMore;
    }
    if ((*input)[0] == '$') {
        if (input->size() < 4) {
            return RtspItem::kNeedMore;
        }
        size_t length =
            (static_cast<uint8_t>((*input)[2]) << 8) | static_cast<uint8_t>((*input)[3]);
        if (input->size() < 4 + length) {
            return RtspItem::kNeedMore;
        }
        *channel = static_cast<uint8_t>((*input)[1]);
        input->erase(0, 4 + length);
        return RtspItem::kInterleaved;
    }

    size_t headEnd = input->find("\r\n\r\n");
    size_t separator = 4;
    if (headEnd == std::string::npos) {
        // Some servers end lines with a bare LF.
        headEnd = input->find("\n\n");
        separator = 2;
    }
    if (headEnd == std::string::npos) {
        return input->size() > kMaxRtspHeaderBytes ? RtspItem::kMalformed : RtspItem::kNeedMore;
    }
    if (headEnd > kMaxRtspHeaderBytes) {
        return RtspItem::kMalformed;
    }

    RtspMessage parsed;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < headEnd) {
        size_t lineEnd = input->find('\n', lineStart);
        if (lineEnd == std::string::npos || lineEnd > headEnd) {
            lineEnd = headEnd;
        }
        std::string line = input->substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lineStart = lineEnd + 1;
        if (first) {
            if (!ParseStartLine(line, &parsed)) {
                return RtspItem::kMalformed;
            }
            first = false;
            continue;
        }
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !parsed.headers.empty()) {
            parsed.headers.back().value += " " + Trim(line);  // folded continuation line
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return RtspItem::kMalformed;
        }
        parsed.headers.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
    }

    size_t bodyLength = 0;
    if (const std::string* value = parsed.Header("Content-Length")) {
        long n = ParseNumber(*value);
        if (n < 0 || static_cast<size_t>(n) > kMaxRtspBodyBytes) {
            return RtspItem::kMalformed;
        }
        bodyLength = static_cast<size_t>(n);
    }
    size_t bodyStart = headEnd + separator;
    if (input->size() < bodyStart + bodyLength) {
        return RtspItem::kNeedMore;
    }
    parsed.body = input->substr(bodyStart, bodyLength);
    input->erase(0, bodyStart + bodyLength);
    *message = std::move(parsed);
    return RtspItem::kMessage;
}

std::string BuildRtspRequest(const std::string& method, const std::string& uri, uint32_t cseq,
                             const std::vector<RtspHeader>& headers) {
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    for (const RtspHeader& h : headers) {
        text += h.name + ": " + h.value + "\r\n";
    }
    text += "\r\n";
    return text;
}

bool ParseSessionHeader(const std::string& value, std::string* id, int* timeoutSeconds) {
    size_t semicolon = value.find(';');
    std::string token = Trim(value.substr(0, semicolon));
    if (token.empty()) {
        return false;
    }
    int timeout = 60;
    while (semicolon != std::string::npos) {
        size_t next = value.find(';', semicolon + 1);
        std::string parameter = Trim(value.substr(semicolon + 1, next - semicolon - 1));
        if (parameter.size() > 8 && EqualsNoCase(parameter.substr(0, 8), "timeout=")) {
            long n = ParseNumber(parameter.substr(8));
            if (n > 0) {
                timeout = static_cast<int>(n);
            }
        }
        semicolon = next;
    }
    *id = token;
    *timeoutSeconds = timeout;
    return true;
}

bool ParseInterleavedTransport(const std::string& value, int* rtpChannel, int* rtcpChannel) {
    std::string spec = Trim(value.substr(0, value.find(',')));  // the first transport offered
    size_t semicolon = spec.find(';');
    std::string protocol = Trim(spec.substr(0, semicolon));
    if (!EqualsNoCase(protocol, "RTP/AVP/TCP")) {
        return false;
    }
    while (semicolon != std::string::npos) {
        size_t next = spec.find(';', semicolon + 1);
        std::string parameter = Trim(spec.substr(semicolon + 1, next - semicolon - 1));
        semicolon = next;
        if (parameter.size() <= 12 || !EqualsNoCase(parameter.substr(0, 12), "interleaved=")) {
            continue;
        }
        std::string range = parameter.substr(12);
        size_t dash = range.find('-');
        long a = ParseNumber(range.substr(0, dash));
        long b = dash == std::string::npos ? a + 1 : ParseNumber(range.substr(dash + 1));
        if (a < 0 || a > 255 || b < 0 || b > 255) {
            return false;
        }
        *rtpChannel = static_cast<int>(a);
        *rtcpChannel = static_cast<int>(b);
        return true;
    }
    return false;
}

}  // namespace korb::rtsp
