#pragma once
// ONVIF motion metadata: finds the motion state and the event time in a
// metadata document with plain text searches (no XML parser), and builds the
// motion event the host receives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_api/host_records.h"
#include "platform/local_time.h"

namespace korb {

// What a metadata document says.
struct MetaEventInfo {
    bool motion;          // true: motion, false: no motion
    int32_t eventTime;    // seconds since 1970-01-01 00:00 UTC
    HostSystemTime date;  // the same instant in UTC; day of week and milliseconds 0
};

// The data of a motion event (36 bytes, little-endian).
struct MetaEventRecord {
    char magic[4];        // 0: "DrEx"
    uint32_t length;      // 4: 36
    uint32_t eventType;   // 8: kEventMotion
    uint32_t reserved12;  // 12
    TimeBuffer32 time;    // 16..27: the PC clock, its seconds replaced by the event time
    uint32_t reserved28;  // 28
    uint32_t motion;      // 32: 1 motion, 0 no motion
};
static_assert(sizeof(MetaEventRecord) == 36, "MetaEventRecord is 36 bytes");
static_assert(offsetof(MetaEventRecord, time) == 16, "time buffer at 16");
static_assert(offsetof(MetaEventRecord, motion) == 32, "motion state at 32");

// Reads the first motion item and the message time of a document. False,
// silently, when either is missing or malformed; *info is then unspecified.
bool ParseMetaEvent(const std::string& document, MetaEventInfo* info);

// The value of attribute `name` in a tag: the text after `name="` up to the
// next double quote. False when the needle or the closing quote is missing.
bool ReadTagAttribute(const std::string& tag, const char* name, std::string* value);

// Fills the motion event for a parsed document: the record (reading the PC
// clock) and the host event pointing at it. Both stay valid only as long as
// *record lives.
void BuildMotionEvent(const MetaEventInfo& info, MetaEventRecord* record, HostEventRecord* event);

}  // namespace korb
