#include "stream/meta_event.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korb {
namespace {

// Tags and attribute names are compared lower-cased, so IsMotion, ismotion
// and ISMOTION are the same item.
std::string LowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The first <tt:simpleitem ...> tag (through its '>') that holds needle;
// false when none does or a tag before it has no closing '>'.
bool FindSimpleItem(const std::string& lower, const char* needle, std::string* tag) {
    size_t pos = 0;
    for (;;) {
        size_t start = lower.find("<tt:simpleitem", pos);
        if (start == std::string::npos) {
            return false;
        }
        size_t end = lower.find('>', start);
        if (end == std::string::npos) {
            return false;
        }
        std::string candidate = lower.substr(start, end - start + 1);
        if (candidate.find(needle) != std::string::npos) {
            *tag = candidate;
            return true;
        }
        pos = end + 1;
    }
}

// The item named IsMotion wherever it stands; else the first item that
// mentions motion at all. Cameras put the rule's item (Name="Rule"
// Value="MyMotionDetectorRule") in the Source before IsMotion in the Data, so
// taking the first mention alone would read the rule's name as the state.
bool FindMotionItem(const std::string& lower, std::string* tag) {
    return FindSimpleItem(lower, "name=\"ismotion\"", tag) || FindSimpleItem(lower, "motion", tag);
}

bool ReadMotionState(const std::string& item, bool* motion) {
    std::string value;
    if (!ReadTagAttribute(item, "value", &value)) {
        return false;
    }
    if (value == "true" || value == "1") {
        *motion = true;
        return true;
    }
    if (value == "false" || value == "0") {
        *motion = false;
        return true;
    }
    return false;
}

// The UtcTime attribute of the <tt:message ...> tag, with the 'T' and 'Z'
// that the lower-casing took away put back.
bool ReadMessageTime(const std::string& lower, std::string* time) {
    size_t start = lower.find("<tt:message");
    if (start == std::string::npos) {
        return false;
    }
    size_t end = lower.find('>', start);
    if (end == std::string::npos) {
        return false;
    }
    if (!ReadTagAttribute(lower.substr(start, end - start), "utctime", time)) {
        return false;
    }
    if (!time->empty() && time->back() == 'z') {
        time->back() = 'Z';
    }
    if (time->size() >= 11 && (*time)[10] == 't') {
        (*time)[10] = 'T';
    }
    return true;
}

// Fractional seconds or an offset after the seconds are ignored (no offset
// is applied): the trailing Z need not match.
bool ScanUtcTime(const std::string& time, MetaEventInfo* info) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute,
                    &second) < 6) {
        return false;
    }
    // "%2d" also reads a sign: a field below zero ("05--1") would carry back
    // into the time, but the host's date cannot hold it.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
        return false;
    }
    int64_t seconds = UtcToEpochSeconds(year, month, day, hour, minute, second);
    // The event time is a 32-bit count; instants it cannot hold fail like -1.
    if (seconds < 0 || seconds > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    info->eventTime = static_cast<int32_t>(seconds);
    info->date = HostSystemTime{static_cast<uint16_t>(year),
                                static_cast<uint16_t>(month),
                                0,
                                static_cast<uint16_t>(day),
                                static_cast<uint16_t>(hour),
                                static_cast<uint16_t>(minute),
                                static_cast<uint16_t>(second),
                                0};
    return true;
}

}  // namespace

bool ReadTagAttribute(const std::string& tag, const char* name, std::string* value) {
    std::string needle = std::string(name) + "=\"";
    size_t start = tag.find(needle);
    if (start == std::string::npos) {
        return false;
    }
    start += needle.size();
    size_t end = tag.find('"', start);
    if (end == std::string::npos) {
        return false;
    }
    *value = tag.substr(start, end - start);
    return true;
}

bool ParseMetaEvent(const std::string& document, MetaEventInfo* info) {
    std::string lower = LowerCopy(document);
    std::string item;
    if (!FindMotionItem(lower, &item) || !ReadMotionState(item, &info->motion)) {
        return false;
    }
    std::string time;
    return ReadMessageTime(lower, &time) && ScanUtcTime(time, info);
}

void BuildMotionEvent(const MetaEventInfo& info, MetaEventRecord* record, HostEventRecord* event) {
    std::memset(record, 0, sizeof(*record));
    std::memcpy(record->magic, "DrEx", 4);
    record->length = sizeof(MetaEventRecord);
    record->eventType = kEventMotion;
    record->time = GetTimeBuffer32();
    record->time.time = info.eventTime;
    record->time.pad = 0;
    record->motion = info.motion ? 1 : 0;

    std::memset(event, 0, sizeof(*event));
    event->eventType = kEventMotion;
    event->data = record;
    event->dataLength = sizeof(MetaEventRecord);
    event->time = info.date;
}

}  // namespace korb
