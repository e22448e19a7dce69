#pragma once
// Records that cross the host boundary. Plain structs of fixed-width fields in
// the host's order; on i386 every size and offset the host reads holds (checked
// below). On x86_64 pointer fields are 8 bytes and the records grow.
#include <cstddef>
#include <cstdint>

namespace korb {

// The host's login record (600 bytes on i386).
struct LoginInfo {
    char address[256];        // 0: recorder host name or IPv4 address
    int32_t port;             // 256: recorder HTTP port
    uint32_t host260;         // 260: not interpreted
    int32_t iCamNum;          // 264: the host's camera number
    char userName[64];        // 268
    char password[64];        // 332
    uint32_t hostWords[9];    // 396..431: 412 = 16384, 416 = socket time-out (ms), 420 = 15, ...
    uint8_t host432[64];      // 432..495: not interpreted
    const char* ChannelName;  // 496: "CH%d_%d" text, or null
    uint8_t host500[100];     // 500..599: not interpreted
};

// Index of a LoginInfo host word by its byte offset (396 to 428).
constexpr size_t LoginWord(size_t offset) {
    return (offset - 396) / 4;
}

// One camera entry of CamInfo (44 bytes).
struct CamInfoCamera {
    uint32_t index;  // 0
    uint8_t reserved4[8];
    char name[32];  // 12
};

// The camera information record handed to the host at login (2976 bytes).
struct CamInfo {
    uint32_t firmwareVersion;  // 0
    uint32_t constant730;      // 4
    uint16_t cameraCount;      // 8
    uint16_t value10;          // 10
    uint16_t inputCount;       // 12
    uint16_t outputCount;      // 14
    uint8_t reserved16[6];
    uint16_t value22;  // 22
    uint16_t value24;  // 24
    uint8_t reserved26[2];
    CamInfoCamera cameras[16];  // 28
    uint8_t reserved732[640];
    char inputNames[16][32];  // 1372
    uint8_t reserved1884[16];
    char outputNames[16][32];  // 1900
    uint8_t reserved2412[16];
    char modelName[32];  // 2428
    uint8_t mac[4][6];   // 2460
    uint8_t reserved2484[4];
    char brand[12];  // 2488
    uint8_t reserved2500[22];
    uint16_t value2522;  // 2522
    uint8_t reserved2524[8];
    uint16_t value2532;  // 2532
    uint16_t value2534;  // 2534
    uint8_t reserved2536[20];
    uint8_t bytes2556[5];  // 2556..2560
    uint8_t reserved2561[7];
    uint32_t value2568;  // 2568
    uint8_t reserved2572[8];
    uint32_t value2580;  // 2580
    uint8_t reserved2584[8];
    uint32_t flags2592;  // 2592
    uint8_t reserved2596[8];
    uint32_t flags2604;  // 2604
    uint8_t reserved2608[40];
    uint32_t channelMask;   // 2648
    uint32_t words2652[6];  // 2652..2672
    uint32_t words2676[9];  // 2676..2708
    uint8_t reserved2712[264];
};
static_assert(sizeof(CamInfo) == 2976, "CamInfo is 2976 bytes");
static_assert(offsetof(CamInfo, cameras) == 28, "camera entries at 28");
static_assert(offsetof(CamInfo, inputNames) == 1372, "input names at 1372");
static_assert(offsetof(CamInfo, outputNames) == 1900, "output names at 1900");
static_assert(offsetof(CamInfo, modelName) == 2428, "model at 2428");
static_assert(offsetof(CamInfo, mac) == 2460, "MACs at 2460");
static_assert(offsetof(CamInfo, brand) == 2488, "brand at 2488");
static_assert(offsetof(CamInfo, value2522) == 2522, "");
static_assert(offsetof(CamInfo, value2534) == 2534, "");
static_assert(offsetof(CamInfo, bytes2556) == 2556, "");
static_assert(offsetof(CamInfo, value2568) == 2568, "");
static_assert(offsetof(CamInfo, value2580) == 2580, "");
static_assert(offsetof(CamInfo, flags2592) == 2592, "");
static_assert(offsetof(CamInfo, flags2604) == 2604, "");
static_assert(offsetof(CamInfo, channelMask) == 2648, "");
static_assert(offsetof(CamInfo, words2652) == 2652, "");
static_assert(offsetof(CamInfo, words2676) == 2676, "");
static_assert(sizeof(CamInfoCamera) == 44, "camera entry is 44 bytes");

// Word index into CamInfo::words2676 by byte offset (2676 to 2708).
constexpr size_t CamInfoWord(size_t offset) {
    return (offset - 2676) / 4;
}

// The 16-byte Windows SYSTEMTIME as the host reads it.
struct HostSystemTime {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(HostSystemTime) == 16, "SYSTEMTIME is 16 bytes");

// The record behind every EventCallback the plug-in makes (52 bytes on i386).
struct HostEventRecord {
    uint32_t word0;        // 0
    int32_t channelIndex;  // 1: channel number minus 1, or 0
    uint32_t eventType;    // 2: kEventRecordStatus, kEventMotion, kEventRawPayload
    void* data;            // 3
    uint32_t dataLength;   // 4
    HostSystemTime time;   // 5..8
    uint32_t reserved[4];  // 9..12
};

#if defined(__i386__)
static_assert(sizeof(LoginInfo) == 600, "LoginInfo is 600 bytes");
static_assert(offsetof(LoginInfo, port) == 256, "");
static_assert(offsetof(LoginInfo, iCamNum) == 264, "");
static_assert(offsetof(LoginInfo, userName) == 268, "");
static_assert(offsetof(LoginInfo, password) == 332, "");
static_assert(offsetof(LoginInfo, hostWords) == 396, "");
static_assert(offsetof(LoginInfo, ChannelName) == 496, "");
static_assert(sizeof(HostEventRecord) == 52, "HostEventRecord is 52 bytes");
static_assert(offsetof(HostEventRecord, data) == 12, "");
static_assert(offsetof(HostEventRecord, time) == 20, "");
#endif

constexpr uint32_t kEventRecordStatus = 33009;
constexpr uint32_t kEventMotion = 32849;
constexpr uint32_t kEventRawPayload = 45064;

}  // namespace korb
