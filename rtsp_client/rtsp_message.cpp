#include "rtsp_message.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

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

// A whole decimal number of any length; false for anything else. Values above
// the range of uint64_t saturate: they are only compared with bounds.
bool ParseLength(const std::string& text, uint64_t* value) {
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseStartLine(const std::string& line, RtspMessage* message) {
    if (line.compare(0, 5, "RTSP/") == 0) {
        // "RTSP/1.0 200 OK"
        size_t space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 4) {
            return false;
        }
        long status = ParseNumber(line.substr(space + 1, 3));
        if (status < 100 || status > 999 || (line.size() > space + 4 && line[space + 4] != ' ')) {
            return false;
        }
        message->response = true;
        message->status = static_cast<int>(status);
        message->reason = line.size() > space + 5 ? line.substr(space + 5) : std::string();
        return true;
    }
    // "METHOD uri RTSP/1.0", a request.
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == 0 || first == std::string::npos || last == first ||
        line.compare(last + 1, 5, "RTSP/") != 0) {
        return false;
    }
    message->response = false;
    message->method = line.substr(0, first);
    message->uri = Trim(line.substr(first + 1, last - first - 1));
    return !message->uri.empty() && message->uri.find(' ') == std::string::npos;
}

RtspRead Malformed(const char* problem) {
    RtspRead r;
    r.item = RtspItem::kMalformed;
    r.problem = problem;
    return r;
}

// The header section and body of a message that starts at data[pos].
RtspRead ReadMessage(const char* data, size_t size, size_t pos, RtspMessage* message) {
    RtspRead r;
    r.consumed = pos;
    RtspMessage parsed;
    bool first = true;
    size_t lineStart = pos;
    for (;;) {
        const char* newline =
            static_cast<const char*>(memchr(data + lineStart, '\n', size - lineStart));
        const size_t lineEnd = newline == nullptr ? size : static_cast<size_t>(newline - data);
        if (lineEnd - pos > kMaxRtspHeaderBytes) {
            return Malformed("a header section above 16384 bytes");
        }
        if (newline == nullptr) {
            return r;  // kNeedMore
        }
        std::string line(data + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) {
            return Malformed("a header line holding a CR or a NUL");
        }
        if (first) {
            if (!ParseStartLine(line, &parsed)) {
                return Malformed("a start line that is neither an answer nor a request");
            }
            first = false;
            continue;
        }
        if (line.empty()) {
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !parsed.headers.empty()) {
            // A folded continuation line: one space between the parts.
            const std::string more = Trim(line);
            std::string& value = parsed.headers.back().value;
            if (!more.empty()) {
                value += value.empty() ? more : " " + more;
            }
            continue;
        }
        size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? std::string() : Trim(line.substr(0, colon));
        if (name.empty()) {
            return Malformed("a header line without a name and colon");
        }
        parsed.headers.push_back({std::move(name), Trim(line.substr(colon + 1))});
    }

    uint64_t bodyLength = 0;
    bool lengthSeen = false;
    for (const RtspHeader& h : parsed.headers) {
        if (!EqualsNoCase(h.name, "Content-Length")) {
            continue;
        }
        uint64_t n = 0;
        if (!ParseLength(h.value, &n) || (lengthSeen && n != bodyLength)) {
            return Malformed("a Content-Length that is not one number");
        }
        bodyLength = n;
        lengthSeen = true;
    }
    if (bodyLength > kMaxRtspBodyBytes) {
        *message = std::move(parsed);
        r.item = RtspItem::kTooLarge;
        r.announced = bodyLength;
        r.problem = "a body above 1048576 bytes";
        return r;
    }
    const size_t bodyStart = lineStart;
    const size_t end = bodyStart + static_cast<size_t>(bodyLength);
    if (size < end) {
        r.needed = end;
        return r;  // kNeedMore
    }
    parsed.body.assign(data + bodyStart, static_cast<size_t>(bodyLength));
    *message = std::move(parsed);
    r.item = RtspItem::kMessage;
    r.consumed = end;
    return r;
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

bool HoldsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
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

void RtspMessage::RemoveHeaders(const char* name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const RtspHeader& h) { return EqualsNoCase(h.name, name); }),
                  headers.end());
}

RtspRead ReadRtspItem(const char* data, size_t size, RtspMessage* message) {
    size_t pos = 0;
    while (pos < size && (data[pos] == '\r' || data[pos] == '\n')) {
        ++pos;
    }
    RtspRead r;
    r.consumed = pos;
    if (pos == size) {
        return r;
    }
    if (data[pos] != '$') {
        return ReadMessage(data, size, pos, message);
    }
    if (size - pos < 4) {
        r.needed = pos + 4;
        return r;
    }
    const size_t length = (static_cast<size_t>(static_cast<uint8_t>(data[pos + 2])) << 8) |
                          static_cast<uint8_t>(data[pos + 3]);
    if (size - pos - 4 < length) {
        r.needed = pos + 4 + length;
        return r;
    }
    r.item = RtspItem::kInterleaved;
    r.channel = static_cast<uint8_t>(data[pos + 1]);
    r.payloadOffset = pos + 4;
    r.payloadLength = length;
    r.consumed = pos + 4 + length;
    return r;
}

void RtspInput::Append(const char* data, size_t length) {
    // Taken bytes go before the buffer grows again.
    if (start_ > 0 && (start_ >= buffer_.size() / 2 || start_ > 65536)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, length);
}

bool RtspInput::HeaderStillOpen() {
    const size_t available = buffer_.size() - start_;
    if (!headerOpen_ || available > kMaxRtspHeaderBytes) {
        return false;  // past the bound the reader says what is wrong
    }
    const char* data = buffer_.data() + start_;
    size_t at = lineStart_;
    for (const char* lf;
         (lf = static_cast<const char*>(memchr(data + at, '\n', available - at))) != nullptr;) {
        const char* line = data + at;
        size_t length = static_cast<size_t>(lf - line);
        if (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        // The empty line, the start line and the first header line, and any
        // line the reader refuses: a parse says what they make.
        if (length == 0 || lines_ < 2 || memchr(line, '\0', length) != nullptr ||
            memchr(line, '\r', length) != nullptr ||
            (line[0] != ' ' && line[0] != '\t' &&
             (isspace(static_cast<unsigned char>(line[0])) || line[0] == ':' ||
              memchr(line, ':', length) == nullptr))) {
            return false;
        }
        ++lines_;
        at = static_cast<size_t>(lf - data) + 1;
    }
    lineStart_ = at;
    return true;
}

RtspItem RtspInput::Take(RtspMessage* message, uint8_t* channel, std::string* payload,
                         RtspRead* read) {
    const size_t available = buffer_.size() - start_;
    if (available < needed_ || HeaderStillOpen()) {
        if (read != nullptr) {
            *read = RtspRead();
        }
        return RtspItem::kNeedMore;
    }
    RtspRead r = ReadRtspItem(buffer_.data() + start_, available, message);
    if (read != nullptr) {
        *read = r;
    }
    if (r.item == RtspItem::kMalformed || r.item == RtspItem::kTooLarge) {
        return r.item;
    }
    if (r.item == RtspItem::kInterleaved) {
        *channel = r.channel;
        if (payload != nullptr) {
            payload->assign(buffer_, start_ + r.payloadOffset, r.payloadLength);
        }
    }
    needed_ = r.item == RtspItem::kNeedMore && r.needed > r.consumed ? r.needed - r.consumed : 0;
    headerOpen_ = r.item == RtspItem::kNeedMore && r.needed == 0 && r.consumed < available;
    lineStart_ = 0;
    lines_ = 0;
    start_ += r.consumed;
    if (headerOpen_) {
        // Where the parse got to: the whole lines so far.
        const char* data = buffer_.data() + start_;
        const size_t rest = buffer_.size() - start_;
        for (const char* lf; (lf = static_cast<const char*>(memchr(
                                  data + lineStart_, '\n', rest - lineStart_))) != nullptr;) {
            lineStart_ = static_cast<size_t>(lf - data) + 1;
            ++lines_;
        }
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return r.item;
}

void RtspInput::Clear() {
    buffer_.clear();
    start_ = 0;
    needed_ = 0;
    headerOpen_ = false;
    lineStart_ = 0;
    lines_ = 0;
}

std::string BuildRtspRequest(const std::string& method, const std::string& uri, uint32_t cseq,
                             const std::vector<RtspHeader>& headers, const std::string& body) {
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    for (const RtspHeader& h : headers) {
        text += h.name + ": " + h.value + "\r\n";
    }
    text += "\r\n";
    return text + body;
}

std::string SerializeRtspRequest(const RtspMessage& request) {
    std::string text = request.method + " " + request.uri + " RTSP/1.0\r\n";
    for (const RtspHeader& h : request.headers) {
        text += h.name + ": " + h.value + "\r\n";
    }
    text += "\r\n";
    return text + request.body;
}

std::string BuildRtspResponse(const RtspMessage& response) {
    std::string text =
        "RTSP/1.0 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const RtspHeader& h : response.headers) {
        text += h.name + ": " + h.value + "\r\n";
    }
    text += "\r\n";
    return text + response.body;
}

std::string BuildInterleaved(uint8_t channel, const char* data, size_t length) {
    std::string out = "$";
    out += static_cast<char>(channel);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
    out.append(data, length);
    return out;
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

bool TransportIsTcp(const std::string& value) {
    const std::string spec = Trim(value.substr(0, value.find(',')));
    const std::string protocol = Trim(spec.substr(0, spec.find(';')));
    return EqualsNoCase(protocol, "RTP/AVP/TCP");
}

}  // namespace korb::rtsp
