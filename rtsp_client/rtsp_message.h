#pragma once
// RTSP messages as the library's own sessions write and read them (RFC 2326):
// requests out, and from the server responses, its own requests and RTP or
// RTCP packets interleaved on the same connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korb::rtsp {

struct RtspHeader {
    std::string name;
    std::string value;
};

struct RtspMessage {
    bool response = false;
    int status = 0;      // responses: the status code
    std::string reason;  // responses: the reason phrase
    std::string method;  // requests: the method
    std::string uri;     // requests: the request URI
    std::vector<RtspHeader> headers;
    std::string body;

    // The first header of that name (any case), or null.
    const std::string* Header(const char* name) const;
    // Every header of that name, in order.
    std::vector<std::string> Headers(const char* name) const;
    // The CSeq header's number, or -1.
    long CSeq() const;
    // Drops every header of that name.
    void RemoveHeaders(const char* name);
};

enum class RtspItem {
    kNeedMore,     // the input holds no whole item yet
    kMessage,      // a whole message was taken
    kInterleaved,  // a whole interleaved packet was taken ('$', channel, length, data)
    kMalformed,    // the input cannot be read on: the connection is useless
    kTooLarge,     // a message announces a body above kMaxRtspBodyBytes
};

// Bounds of what the library reads from a server: a header section, and a
// body (answers to DESCRIBE and GET_PARAMETER, requests of the server).
constexpr size_t kMaxRtspHeaderBytes = 16384;
constexpr size_t kMaxRtspBodyBytes = 1 << 20;

struct RtspRead {
    RtspItem item = RtspItem::kNeedMore;
    // Bytes the item took from the front, line breaks before it included;
    // with kNeedMore the line breaks that can be dropped.
    size_t consumed = 0;
    // kNeedMore: the bytes the next item needs at least, when that is known.
    size_t needed = 0;
    uint8_t channel = 0;       // kInterleaved: the channel
    size_t payloadOffset = 0;  // kInterleaved: where the packet's data starts in the input
    size_t payloadLength = 0;
    // kTooLarge: the body length the message announced (the message itself
    // is read without its body).
    uint64_t announced = 0;
    const char* problem = nullptr;  // kMalformed, kTooLarge: what is wrong, for a log line
};

// Reads the next item from the front of data (the bytes a connection has
// brought so far) without taking anything. Line breaks between items are
// skipped. A header line holding a CR or a NUL is malformed: nothing of a
// server's text that reaches a request of ours can hold one.
RtspRead ReadRtspItem(const char* data, size_t size, RtspMessage* message);

// The bytes one connection has brought and not yet taken, read item by item.
// It holds at most one unfinished item, so it stays within the bounds above
// (plus what one receive added).
class RtspInput {
public:
    void Append(const char* data, size_t length);
    // Takes the next whole item. An interleaved packet's data goes to
    // payload when one is given. read (when given) says more about the item.
    RtspItem Take(RtspMessage* message, uint8_t* channel, std::string* payload = nullptr,
                  RtspRead* read = nullptr);
    size_t Buffered() const { return buffer_.size() - start_; }
    void Clear();

private:
    // True while a header section waits for its empty line and every line
    // that became whole is one the reader would take: those need no second
    // look (a server that sends one byte at a time costs a scan, not a parse,
    // per byte). False when a parse is due.
    bool HeaderStillOpen();

    std::string buffer_;
    size_t start_ = 0;         // bytes before it are taken
    size_t needed_ = 0;        // no item is whole before this many bytes from start_
    bool headerOpen_ = false;  // the item at start_ is a header without its end yet
    size_t lineStart_ = 0;     // from start_: the first line of it not yet whole
    size_t lines_ = 0;         // its whole lines so far
};

// "METHOD uri RTSP/1.0", CSeq, the headers, an empty line, the body.
std::string BuildRtspRequest(const std::string& method, const std::string& uri, uint32_t cseq,
                             const std::vector<RtspHeader>& headers,
                             const std::string& body = std::string());

// A request as it came: its start line, its own headers (CSeq among them), an
// empty line, the body.
std::string SerializeRtspRequest(const RtspMessage& request);

// "RTSP/1.0 status reason", the headers, an empty line, the body.
std::string BuildRtspResponse(const RtspMessage& response);

// "$", channel, length, data.
std::string BuildInterleaved(uint8_t channel, const char* data, size_t length);

// Session header "id[;timeout=n]": the id and the time-out in seconds (60
// when the header has none). False for an empty id.
bool ParseSessionHeader(const std::string& value, std::string* id, int* timeoutSeconds);

// The interleaved channels of a Transport header ("...;interleaved=a-b;...").
// A single number means a and a + 1. False when there is none or it is not
// RTP over TCP.
bool ParseInterleavedTransport(const std::string& value, int* rtpChannel, int* rtcpChannel);

// True when the first transport of a Transport header is carried over TCP
// (RTP/AVP/TCP), false for UDP (RTP/AVP or RTP/AVP/UDP).
bool TransportIsTcp(const std::string& value);

// True when the text holds a CR, an LF or a NUL: it must not go into a
// request line or a header.
bool HoldsLineBreakOrNul(const std::string& text);

bool EqualsNoCase(const std::string& a, const char* b);

}  // namespace korb::rtsp
