#include "stream/payload_event.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/debug.h"
#include "platform/local_time.h"

namespace korb {
namespace {

constexpr uint32_t kHeaderSize = sizeof(PayloadEventHeader);
// Allocated beyond the total length.
constexpr uint32_t kSpare = 256;

void LogBufferFailure(uint64_t total) {
    const uint64_t shown =
        total > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : total;
    DebugPrint(L"[DX-KORB] Create PayLoad Buffer Fail!! Length(%d)\n", static_cast<int32_t>(shown));
}

// The PC clock's time in the host's record.
HostSystemTime ToHostTime(const SystemTime& t) {
    return HostSystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                          t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

void FillHeader(const SystemTime& now, uint32_t payload_length, uint32_t total,
                PayloadEventHeader* header) {
    std::memset(header, 0, sizeof(*header));
    std::memcpy(header->magic, "DrEx", 4);
    header->totalLength = total;
    header->eventType = kEventRawPayload;
    header->value500 = 500;
    header->totalLength2 = total;
    header->year = now.wYear;
    header->month = now.wMonth;
    header->dayOfWeek = 0;
    header->day = now.wDay;
    header->hour = now.wHour;
    header->minute = now.wMinute;
    header->second = now.wSecond;
    header->milliseconds = now.wMilliseconds;
    header->payloadLength = payload_length;
}

}  // namespace

bool PayloadEventBuffer::Reserve(uint32_t total) {
    if (total <= capacity_) {
        return true;
    }
    buffer_.reset();
    buffer_.reset(new (std::nothrow) uint8_t[size_t{total} + kSpare]);
    if (buffer_ == nullptr) {
        LogBufferFailure(total);
        capacity_ = 0;
        return false;
    }
    capacity_ = total;
    return true;
}

bool PayloadEventBuffer::Build(const uint8_t* payload, uint32_t length, HostEventRecord* event) {
    if (payload == nullptr) {
        return false;
    }
    const SystemTime now = GetLocalSystemTime();
    const uint64_t total = uint64_t{length} + kHeaderSize;
    // The total goes into 32-bit fields and, with the spare room, into a
    // 32-bit size on i386: a payload that would wrap is refused, not wrapped.
    if (total + kSpare > std::numeric_limits<uint32_t>::max()) {
        LogBufferFailure(total);
        return false;
    }
    const uint32_t total32 = static_cast<uint32_t>(total);
    if (!Reserve(total32)) {
        return false;
    }
    PayloadEventHeader header;
    FillHeader(now, length, total32, &header);
    std::memcpy(buffer_.get(), &header, kHeaderSize);
    if (length != 0) {
        std::memcpy(buffer_.get() + kHeaderSize, payload, length);
    }
    std::memset(event, 0, sizeof(*event));
    event->channelIndex = 0;
    event->eventType = kEventRawPayload;
    event->data = buffer_.get();
    event->dataLength = total32;
    event->time = ToHostTime(now);
    return true;
}

}  // namespace korb
