#pragma once
// Raw stream payloads wrapped into host events of type kEventRawPayload: a
// 188-byte header and then the payload, in one buffer that is reused for every
// later payload event of the same stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host_api/host_records.h"

namespace korb {

// The head of a raw payload event's data (188 bytes, little-endian).
struct PayloadEventHeader {
    char magic[4];         // 0: "DrEx"
    uint32_t totalLength;  // 4: payload length + 188
    uint32_t eventType;    // 8: kEventRawPayload
    uint32_t reserved12[2];
    uint32_t value500;      // 20: 500
    uint32_t totalLength2;  // 24: total length again
    uint32_t reserved28[5];
    uint32_t year;          // 48: local time
    uint32_t month;         // 52
    uint32_t dayOfWeek;     // 56: always 0
    uint32_t day;           // 60
    uint32_t hour;          // 64
    uint32_t minute;        // 68
    uint32_t second;        // 72
    uint32_t milliseconds;  // 76
    uint32_t reserved80[2];
    uint32_t payloadLength;  // 88
    uint8_t reserved92[96];
};
static_assert(sizeof(PayloadEventHeader) == 188, "PayloadEventHeader is 188 bytes");
static_assert(offsetof(PayloadEventHeader, totalLength2) == 24, "");
static_assert(offsetof(PayloadEventHeader, year) == 48, "");
static_assert(offsetof(PayloadEventHeader, milliseconds) == 76, "");
static_assert(offsetof(PayloadEventHeader, payloadLength) == 88, "");

class PayloadEventBuffer {
public:
    // Fills *event (word 2 kEventRawPayload, data this buffer, length the
    // total, the local time) from a copy of the payload. False when payload is
    // null or the buffer cannot be had (too large or out of memory, with a
    // debug line); *event is then not written. The host must consume the data
    // before the next Build.
    bool Build(const uint8_t* payload, uint32_t length, HostEventRecord* event);

    // Total length the buffer holds without growing; 0 before the first event.
    uint32_t capacity() const { return capacity_; }
    const uint8_t* data() const { return buffer_.get(); }

private:
    bool Reserve(uint32_t total);

    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
};

}  // namespace korb
