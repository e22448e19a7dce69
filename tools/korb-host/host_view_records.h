#pragma once
// The records of the host's Extend commands and part slots as a host sees
// them: known by size and byte offsets only. The plug-in declares its own
// side of each; this is the reading a host does, so a layout that drifts on
// either side shows up as wrong answers in the end-to-end tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korb::cli {

// Reads and writes of 32-bit fields at byte offsets, without alignment.
inline uint32_t WordAt(const void* record, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

inline void SetWordAt(void* record, size_t offset, uint32_t value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

// A terminated copy of a fixed-size text field (the plug-in terminates its
// texts, but a host never trusts that).
template <size_t N>
inline std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Connection Extend 384: the recorder's camera list.
struct HostCamListItem {
    uint32_t index;     // 0: position in the recorder's channel list
    uint32_t present;   // 4: 1 for an online channel, the item is all zero otherwise
    uint32_t local;     // 8
    uint32_t one12;     // 12
    uint32_t hasAudio;  // 16
    char name[32];      // 20
    uint8_t reserved52[32];
};
static_assert(sizeof(HostCamListItem) == 84, "camera list item is 84 bytes");

struct HostCamList {
    uint8_t reserved0[64];
    uint32_t count;          // 64
    HostCamListItem* items;  // 68
};
#if defined(__i386__)
static_assert(sizeof(HostCamList) == 72, "camera list is 72 bytes");
static_assert(offsetof(HostCamList, items) == 68, "");
#endif

// Connection Extend 283/284: the monitor-by-camera record. The plug-in reads
// the switch word and writes the schedule's state; the rest is the host's.
constexpr size_t kMonitorSwitchOffset = 24;    // 283: 1 on, 2 off
constexpr size_t kMonitorEnabledOffset = 180;  // 284: out
constexpr size_t kMonitorRecordSize = 512;

// Connection Extend 376: the word at offset 4 switches the record-status
// report on (non-zero) or off.
constexpr size_t kEventSwitchOffset = 4;
constexpr size_t kEventSwitchRecordSize = 64;

// Data of a record-status event (33009): eleven words; word 7 has bit n set
// while channel n + 1 records (channels 1 to 32), word 9 the same for 33 to 64.
constexpr size_t kRecStatusSize = 44;
constexpr size_t kRecStatusLowOffset = 28;
constexpr size_t kRecStatusHighOffset = 36;

// Data of a motion event (32849).
constexpr size_t kMotionRecordSize = 36;
constexpr size_t kMotionTimeOffset = 16;   // seconds since 1970, UTC
constexpr size_t kMotionStateOffset = 32;  // 1 motion, 0 none

// Video Extend 328: the stream-settings record.
constexpr size_t kStreamSettingsSize = 3060;
constexpr size_t kStreamSettingsChannelOffset = 40;
constexpr size_t kStreamSettingsCountOffset = 44;
constexpr size_t kStreamSettingsFirstEntry = 52;
constexpr size_t kStreamSettingsEntrySize = 360;
constexpr size_t kStreamSettingsMaxEntries = 8;
// Within an entry.
constexpr size_t kStreamWidth = 0;
constexpr size_t kStreamHeight = 4;
constexpr size_t kStreamCodec = 8;
constexpr size_t kStreamIFrameInterval = 12;
constexpr size_t kStreamRateMode = 16;  // 1 variable, 2 constant, 3 smart
constexpr size_t kStreamMode1Quality = 20;
constexpr size_t kStreamMode1BitRate = 24;
constexpr size_t kStreamMode1FrameRate = 28;
constexpr size_t kStreamMode2BitRate = 48;
constexpr size_t kStreamMode2FrameRate = 52;
constexpr size_t kStreamMode3Quality = 72;
constexpr size_t kStreamMode3BitRate = 76;
constexpr size_t kStreamMode3FrameRate = 80;

// Video Extend 91: one picture attribute.
constexpr size_t kAttributeSize = 228;
constexpr size_t kAttributeKind = 20;  // 0 sharpness, 1 contrast, 2 brightness, 4 saturation
constexpr size_t kAttributeMode = 24;
constexpr size_t kAttributeMinimum = 28;
constexpr size_t kAttributeMaximum = 32;
constexpr size_t kAttributeValue = 36;
constexpr size_t kAttributeDefault = 40;
constexpr size_t kAttributeState = 164;  // 1 valid, 2 not supported

// IOCtrl GetIODetailSetting: the I/O information record.
struct HostIOInfo {
    uint16_t inputCount;   // 0: at most 16
    uint16_t outputCount;  // 2: at most 16
    int32_t value4;
    int32_t lastInputStatus;
    uint8_t reserved12[64];
    uint8_t outputStatus[16];    // 76
    uint8_t outputDuration[16];  // 92
    char inputNames[16][32];     // 108
    char outputNames[16][32];    // 620
    uint8_t reserved1132[16];
};
static_assert(sizeof(HostIOInfo) == 1148, "I/O information is 1148 bytes");
static_assert(offsetof(HostIOInfo, outputStatus) == 76, "");
static_assert(offsetof(HostIOInfo, inputNames) == 108, "");
static_assert(offsetof(HostIOInfo, outputNames) == 620, "");

// Audio SendAudioData: the host audio data record (16 bytes on i386) and its
// extra data, whose first word is the codec.
struct HostAudioExtra {
    uint32_t codec;  // 0 linear 16-bit PCM, 7 G.711
};

struct HostAudioData {
    const uint8_t* data;          // 0
    uint32_t length;              // 4: bytes
    uint32_t extraKind;           // 8: 1, extra is a HostAudioExtra
    const HostAudioExtra* extra;  // 12
};
#if defined(__i386__)
static_assert(sizeof(HostAudioData) == 16, "host audio data is 16 bytes");
static_assert(offsetof(HostAudioData, extra) == 12, "");
#endif

constexpr uint32_t kAudioExtraKind = 1;
constexpr uint32_t kAudioCodecPcm = 0;

// PTZ action numbers of SetPTZAction.
enum PtzAction : int32_t {
    kPtzUp = 0,
    kPtzDown = 1,
    kPtzLeft = 2,
    kPtzRight = 3,
    kPtzZoomIn = 4,
    kPtzZoomOut = 5,
    kPtzPresetSet = 8,
    kPtzPresetGo = 9,
    kPtzPatrolStart = 40,
    kPtzPatrolStop = 41,
};

}  // namespace korb::cli
