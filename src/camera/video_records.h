#pragma once
// Host records of the video part's settings commands. The host reads and
// writes them by byte offset; fields the plug-in does not know are kept as
// host bytes (zero in the records it fills). No pointers except in
// StreamProfileList, so the sizes hold on every build.
#include <cstddef>
#include <cstdint>

namespace korb {

// --- Picture attributes (commands 91 and 92) --------------------------------

enum VideoAttributeKind : int32_t {
    kAttributeSharpness = 0,
    kAttributeContrast = 1,
    kAttributeBrightness = 2,
    kAttributeUnnamed3 = 3,
    kAttributeSaturation = 4,
    kAttributeGamma = 8,
    kAttributeGamma2 = 14,
};

enum VideoAttributeState : int32_t {
    kAttributeValid = 1,
    kAttributeNotSupported = 2,
};

// The recorder's image values run from 0 to 255, 127 in the middle.
constexpr int32_t kAttributeMinimum = 0;
constexpr int32_t kAttributeMaximum = 255;
constexpr int32_t kAttributeDefault = 127;

struct VideoAttributeRecord {
    uint8_t host0[20];
    int32_t kind;          // 20: VideoAttributeKind
    int32_t mode;          // 24: 0 = write the value (command 92)
    int32_t minimum;       // 28
    int32_t maximum;       // 32
    int32_t value;         // 36
    int32_t defaultValue;  // 40
    uint8_t host44[120];
    int32_t state;  // 164: VideoAttributeState
    uint8_t host168[60];
};
static_assert(sizeof(VideoAttributeRecord) == 228, "attribute record is 228 bytes");
static_assert(offsetof(VideoAttributeRecord, kind) == 20, "");
static_assert(offsetof(VideoAttributeRecord, mode) == 24, "");
static_assert(offsetof(VideoAttributeRecord, minimum) == 28, "");
static_assert(offsetof(VideoAttributeRecord, maximum) == 32, "");
static_assert(offsetof(VideoAttributeRecord, value) == 36, "");
static_assert(offsetof(VideoAttributeRecord, defaultValue) == 40, "");
static_assert(offsetof(VideoAttributeRecord, state) == 164, "");

// --- Stream settings (commands 327 and 328) ---------------------------------

// Rate-control modes of a stream entry.
enum StreamRateMode : int32_t {
    kRateModeQuality = 1,   // variable bit rate: quality, bit rate, frame rate
    kRateModeConstant = 2,  // constant bit rate: bit rate, frame rate
    kRateModeSmart = 3,     // smart encoding: quality, bit rate, frame rate, twice
};

// Host codec numbers of a stream entry.
enum StreamCodec : int32_t {
    kStreamCodecNone = 0,
    kStreamCodecJpeg = 5,
    kStreamCodecH264 = 6,
};

struct StreamSettingsEntry {
    int32_t width;           // 0
    int32_t height;          // 4
    int32_t codec;           // 8: StreamCodec
    int32_t iFrameInterval;  // 12
    int32_t mode;            // 16: StreamRateMode
    int32_t quality;         // 20: mode 1 (and the quality that 327 sends for mode 2)
    int32_t bitRate;         // 24: mode 1
    int32_t frameRate;       // 28: mode 1
    uint8_t host32[16];
    int32_t cbrBitRate;    // 48: mode 2
    int32_t cbrFrameRate;  // 52: mode 2
    uint8_t host56[16];
    int32_t smartQuality;    // 72: mode 3
    int32_t smartBitRate;    // 76
    int32_t smartFrameRate;  // 80
    uint8_t host84[32];
    int32_t smartQuality2;    // 116: mode 3, the same values again
    int32_t smartBitRate2;    // 120
    int32_t smartFrameRate2;  // 124
    uint8_t host128[232];
};
static_assert(sizeof(StreamSettingsEntry) == 360, "stream settings entry is 360 bytes");
static_assert(offsetof(StreamSettingsEntry, mode) == 16, "");
static_assert(offsetof(StreamSettingsEntry, quality) == 20, "");
static_assert(offsetof(StreamSettingsEntry, frameRate) == 28, "");
static_assert(offsetof(StreamSettingsEntry, cbrBitRate) == 48, "");
static_assert(offsetof(StreamSettingsEntry, cbrFrameRate) == 52, "");
static_assert(offsetof(StreamSettingsEntry, smartQuality) == 72, "");
static_assert(offsetof(StreamSettingsEntry, smartFrameRate) == 80, "");
static_assert(offsetof(StreamSettingsEntry, smartQuality2) == 116, "");
static_assert(offsetof(StreamSettingsEntry, smartFrameRate2) == 124, "");

constexpr size_t kStreamSettingsCapacity = 8;

// What command 328 fills.
struct StreamSettingsRecord {
    uint8_t host0[40];
    int32_t channel;      // 40: recorder channel number
    int32_t streamCount;  // 44
    uint8_t host48[4];
    StreamSettingsEntry streams[kStreamSettingsCapacity];  // 52
    uint8_t host2932[128];
};
static_assert(sizeof(StreamSettingsRecord) == 3060, "stream settings record is 3060 bytes");
static_assert(offsetof(StreamSettingsRecord, channel) == 40, "");
static_assert(offsetof(StreamSettingsRecord, streamCount) == 44, "");
static_assert(offsetof(StreamSettingsRecord, streams) == 52, "");

// What command 327 receives: the same layout seen from 24 bytes in.
constexpr size_t kStreamSettingsWriteOffset = 24;
struct StreamSettingsWrite {
    uint8_t host0[20];
    int32_t streamCount;  // 20
    uint8_t host24[4];
    StreamSettingsEntry streams[kStreamSettingsCapacity];  // 28
};
static_assert(offsetof(StreamSettingsWrite, streamCount) + kStreamSettingsWriteOffset ==
                  offsetof(StreamSettingsRecord, streamCount),
              "");
static_assert(offsetof(StreamSettingsWrite, streams) + kStreamSettingsWriteOffset ==
                  offsetof(StreamSettingsRecord, streams),
              "");

// --- Stream profiles (command 317) ------------------------------------------

struct StreamProfileRecord {
    char name[256];          // 0: "CH<channel>_<stream>", channel from 1
    char codecName[32];      // 256: "H264", "H265" or "JPEG"
    float zero288;           // 288: 0
    int32_t frameRate;       // 292
    int32_t bitRate;         // 296
    int32_t iFrameInterval;  // 300
    int32_t zero304;         // 304: 0
    int32_t width;           // 308
    int32_t height;          // 312
    int32_t channelIndex;    // 316: from 0
    char url[128];           // 320: RTSP URL, empty for fixed profiles
};
static_assert(sizeof(StreamProfileRecord) == 448, "profile record is 448 bytes");
static_assert(offsetof(StreamProfileRecord, codecName) == 256, "");
static_assert(offsetof(StreamProfileRecord, zero288) == 288, "");
static_assert(offsetof(StreamProfileRecord, frameRate) == 292, "");
static_assert(offsetof(StreamProfileRecord, bitRate) == 296, "");
static_assert(offsetof(StreamProfileRecord, iFrameInterval) == 300, "");
static_assert(offsetof(StreamProfileRecord, zero304) == 304, "");
static_assert(offsetof(StreamProfileRecord, width) == 308, "");
static_assert(offsetof(StreamProfileRecord, height) == 312, "");
static_assert(offsetof(StreamProfileRecord, channelIndex) == 316, "");
static_assert(offsetof(StreamProfileRecord, url) == 320, "");

constexpr size_t kStreamProfileCapacity = 256;

// The two words of command 317's data: the part writes the count and the
// address of its profile array, which stays its own until the next 317 or
// until the part goes.
struct StreamProfileList {
    int32_t count;
    const StreamProfileRecord* profiles;
};
#if defined(__i386__)
static_assert(sizeof(StreamProfileList) == 8, "");
static_assert(offsetof(StreamProfileList, profiles) == 4, "");
#endif

}  // namespace korb
