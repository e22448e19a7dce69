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
    std::string method;  // requests of the server: the method
    std::vector<RtspHeader> headers;
    std::string body;

    // The first header of that name (any case), or null.
    const std::string* Header(const char* name) const;
    // Every header of that name, in order.
    std::vector<std::string> Headers(const char* name) const;
    // The CSeq header's number, or -1.
    long CSeq() const;
};

enum class RtspItem {
    kNeedMore,     // the input holds no whole item yet
    kMessage,      // a whole message was taken
    kInterleaved,  // a whole interleaved packet was taken ('$', channel, length, data)
    kMalformed,    // the input cannot be read on: the connection is useless
};

// A server's header section and body larger than these end the session.
constexpr size_t kMaxRtspHeaderBytes = 16384;
constexpr size_t kMaxRtspBodyBytes = 65536;

// Takes the next item from the front of input (the bytes the connection has
// brought so far) and erases it there. Line breaks between items are skipped.
// For an interleaved packet only its channel is kept.
RtspItem TakeRtspItem(std::string* input, RtspMessage* message, uint8_t* channel);

// "METHOD uri RTSP/1.0", CSeq, the headers, an empty line.
std::string BuildRtspRequest(const std::string& method, const std::string& uri, uint32_t cseq,
                             const std::vector<RtspHeader>& headers);

// Session header "id[;timeout=n]": the id and the time-out in seconds (60
// when the header has none). False for an empty id.
bool ParseSessionHeader(const std::string& value, std::string* id, int* timeoutSeconds);

// The interleaved channels of a Transport header ("...;interleaved=a-b;...").
// A single number means a and a + 1. False when there is none or it is not
// RTP over TCP.
bool ParseInterleavedTransport(const std::string& value, int* rtpChannel, int* rtcpChannel);

bool EqualsNoCase(const std::string& a, const char* b);

}  // namespace korb::rtsp
