#pragma once
// The entries of the device manager's caches of recorder answers, and the two
// records built from them that reach the host: the record status of all
// channels and the I/O summary. Plain data, copied by size.
#include <cstddef>
#include <cstdint>

#include "host_api/host_records.h"
#include "lapi/commands/lapi_records.h"

namespace korb {

// The data part of a result record: everything after its response head.
template <class Result>
const uint8_t* ResultData(const Result* result) {
    return reinterpret_cast<const uint8_t*>(result) + sizeof(LapiResponseInfo);
}

// Data part of the command 405 result: adapter count and up to 32 adapters.
struct NetworkInterfacesData {
    uint32_t Num;
    NetworkInterfaceEntry NetworkInterfaceList[kNetworkInterfaceCapacity];
    uint8_t Reserved[8];
};
static_assert(sizeof(NetworkInterfacesData) == kNetworkInterfacesDataSize,
              "adapter data is 10892 bytes");

// Data part of the command 414 result.
struct AudioCapabilitiesData {
    int32_t AudioInNum;
    AudioInModeInfo AudioInModeInfoList[kAudioInModeCapacity];
    uint8_t Reserved[36];
};
static_assert(sizeof(AudioCapabilitiesData) == kAudioCapabilitiesDataSize,
              "audio capability data is 232 bytes");

// Data part of the command 429 result: count and up to 64 outputs.
struct IOOutputList {
    uint32_t Num;
    IOOutputInfo BasicInfos[kIOOutputCapacity];
};
static_assert(sizeof(IOOutputList) == kIOOutputDataSize, "output list is 22532 bytes");

// Data part of the command 425 result: count and up to 128 inputs.
struct IOInputList {
    uint32_t Num;
    IOInputInfo BasicInfos[kIOInputCapacity];
};
static_assert(sizeof(IOInputList) == kIOInputDataSize, "input list is 47620 bytes");

// Device information of one recorder (commands 408 and 405).
struct DeviceInfoEntry {
    LoginInfo login;
    DeviceInfo system;               // 908 bytes
    NetworkInterfacesData adapters;  // 10892 bytes
    uint64_t tick;
};

// Stream information of one (recorder, channel) (command 411).
struct StreamInfoEntry {
    LoginInfo login;
    GetVideoStreamInfoListResult streams;  // the whole record, 2092 bytes
    uint64_t tick;
    uint64_t asked;  // tick of the latest call for it
    bool forgotten;  // a write changed the streams: asked again before use
};

// Audio capabilities of one (recorder, channel) (command 414).
struct AudioCapsEntry {
    int32_t channel;  // as the caller gave it (0 stays 0)
    LoginInfo login;
    AudioCapabilitiesData caps;  // 232 bytes
    uint64_t tick;
    uint64_t asked;  // tick of the latest call for it
};

// Image enhancement of one (recorder, channel) (command 416): every picture
// attribute in one answer.
struct ImageEnhanceEntry {
    GetImageEnhanceResult image;
    uint64_t tick;
    uint64_t asked;  // tick of the latest call for it
    bool forgotten;  // a write changed the image: asked again before use
};

// The I/O lists of the recorder asked last (commands 429 and 425).
struct IOListsEntry {
    LoginInfo login;
    IOOutputList outputs;  // 22532 bytes
    IOInputList inputs;    // 47620 bytes
    uint64_t tick;
};
#if defined(__i386__)
static_assert(sizeof(IOListsEntry) == 70760, "the I/O entry is 70760 bytes");
#endif

// Record status of all channels as the host receives it (44 bytes).
struct RecStatusInfo {
    uint32_t word0[7];
    uint32_t cam_video_rec;  // word 7: bit n set while channel n + 1 records (1 to 32)
    uint32_t word8;
    uint32_t cam_video_rec2;  // word 9: the same for channels 33 to 64
    uint32_t word10;
};
static_assert(sizeof(RecStatusInfo) == 44, "RecStatusInfo is 44 bytes");
static_assert(offsetof(RecStatusInfo, cam_video_rec) == 28, "");
static_assert(offsetof(RecStatusInfo, cam_video_rec2) == 36, "");

struct RecStatusEntry {
    RecStatusInfo status;
    uint64_t tick;
};

// The recorder's alarm inputs and outputs as the host reads them (1148 bytes).
constexpr size_t kIOInfoLines = 16;

struct IOInfo {
    uint16_t inputCount;      // 0: inputs counted, at most 16
    uint16_t outputCount;     // 2: outputs counted, at most 16
    int32_t value4;           // 4: -1
    int32_t lastInputStatus;  // 8: Status of the last input counted
    uint8_t reserved12[64];
    uint8_t outputStatus[kIOInfoLines];    // 76: low byte of each output's Status
    uint8_t outputDuration[kIOInfoLines];  // 92: low byte of each output's Duration
    char inputNames[kIOInfoLines][32];     // 108: first 32 bytes, maybe unterminated
    char outputNames[kIOInfoLines][32];    // 620: terminated
    uint16_t lastInputRunMode;             // 1132: RunMode of the last input counted
    uint8_t reserved1134[10];
    uint32_t value1144;  // 1144: 0
};
static_assert(sizeof(IOInfo) == 1148, "IOInfo is 1148 bytes");
static_assert(offsetof(IOInfo, lastInputStatus) == 8, "");
static_assert(offsetof(IOInfo, outputStatus) == 76, "");
static_assert(offsetof(IOInfo, outputDuration) == 92, "");
static_assert(offsetof(IOInfo, inputNames) == 108, "");
static_assert(offsetof(IOInfo, outputNames) == 620, "");
static_assert(offsetof(IOInfo, lastInputRunMode) == 1132, "");
static_assert(offsetof(IOInfo, value1144) == 1144, "");

}  // namespace korb
