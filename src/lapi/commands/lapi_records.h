#pragma once
// Result records of the LAPI commands and the input records some of them take.
// Plain data: created all zero by the command, owned by the request, released
// with free(). Every result record begins with the response head.
//
// Some blocks are copied by size into the device caches; where the fields the
// plug-in reads do not fill that size, the rest is a Reserved array holding
// recorder fields that are not read. All fields are 32-bit numbers or
// characters, so the sizes are the same on every build.
#include <cstddef>
#include <cstdint>

#include "lapi/lapi_interface.h"

namespace korb {

// --- Channel and device commands -------------------------------------------

struct ChannelDetailEntry {
    int32_t ID;  // channel number, 1-based
    char Name[64];
    int32_t ChannelType;
    int32_t Status;
    int32_t StreamNums;
    int32_t DeviceType;
    int32_t AllowDistribution;
    int32_t AddType;
    int32_t AccessProtocol;
    int32_t OffReason;
    int32_t RemoteIndex;
    char Manufacturer[32];
    char DeviceModel[32];
    char GBID[32];        // at most 16 characters
    int32_t AddressType;  // "AddressInfo" members from here to AccessAddress
    char Address[32];
    int32_t Port;
    char MAC[32];
    char AccessAddress[128];
    int32_t IsPoEPort;
};

constexpr size_t kChannelDetailCapacity = 256;

struct GetChannelDetailInfosResult {  // 407
    LapiResponseInfo Head;
    int32_t Nums;  // as the recorder reports it, not the entries filled
    ChannelDetailEntry DetailInfos[kChannelDetailCapacity];
};

struct NetworkInterfaceEntry {
    char MAC[64];
    uint8_t Reserved[276];  // recorder fields not read
};
static_assert(sizeof(NetworkInterfaceEntry) == 340, "adapter entry is 340 bytes");

constexpr size_t kNetworkInterfaceCapacity = 32;

struct GetNetworkInterfacesResult {  // 405
    LapiResponseInfo Head;
    uint32_t Num;
    NetworkInterfaceEntry NetworkInterfaceList[kNetworkInterfaceCapacity];
    uint8_t Reserved[8];  // recorder fields not read
};
// The device information cache keeps everything after the head.
constexpr size_t kNetworkInterfacesDataSize = 10892;
static_assert(sizeof(GetNetworkInterfacesResult) - sizeof(LapiResponseInfo) ==
                  kNetworkInterfacesDataSize,
              "adapter data is 10892 bytes");
static_assert(offsetof(GetNetworkInterfacesResult, Num) == sizeof(LapiResponseInfo),
              "adapter data follows the head");

struct DeviceInfo {
    int32_t ID;
    char DeviceName[128];
    int32_t DeviceType;
    int32_t DeviceCode;
    char DeviceModel[128];
    char SerialNumber[128];
    char FirmwareVersion[128];
    char HardwareID[128];
    char UbootVersion[256];
};
constexpr size_t kDeviceInfoSize = 908;
static_assert(sizeof(DeviceInfo) == kDeviceInfoSize, "system information is 908 bytes");

struct GetDeviceInfoResult {  // 408, 409
    LapiResponseInfo Head;
    DeviceInfo Info;
};
static_assert(offsetof(GetDeviceInfoResult, Info) == sizeof(LapiResponseInfo),
              "system information follows the head");

constexpr size_t kDeviceInfoCapacity = 256;

struct GetDeviceInfosResult {  // 410
    LapiResponseInfo Head;
    int32_t Nums;
    DeviceInfo DeviceInfos[kDeviceInfoCapacity];
};

// --- Media commands ---------------------------------------------------------

struct VideoStreamInfo {
    int32_t ID;
    int32_t MainStreamType;
    int32_t Enabled;
    int32_t EncodeFormat;  // "VideoEncodeInfo" members from here on
    int32_t Width;         // "VideoEncodeInfo" "Resolution"
    int32_t Height;        // "VideoEncodeInfo" "Resolution"
    int32_t BitRate;
    int32_t BitRateType;
    int32_t FrameRate;
    int32_t GOPType;
    int32_t IFrameInterval;
    int32_t ImageQuality;
    int32_t SmoothLevel;
    int32_t SVCMode;
    int32_t SmartEncodeMode;
};
static_assert(sizeof(VideoStreamInfo) == 60, "stream entry is 60 bytes");

constexpr size_t kVideoStreamCapacity = 32;

struct GetVideoStreamInfoListResult {  // result of 411, input of 412
    LapiResponseInfo Head;
    int32_t Num;
    VideoStreamInfo VideoStreamInfos[kVideoStreamCapacity];
};
// The stream information cache keeps the whole record.
constexpr size_t kVideoStreamInfoListSize = 2092;
static_assert(sizeof(GetVideoStreamInfoListResult) == kVideoStreamInfoListSize,
              "stream list record is 2092 bytes");

struct ResolutionCapability {
    int32_t Width;
    int32_t Height;
    int32_t MinBitRate;
    int32_t MaxBitRate;
    int32_t DefaultBitRate;
};

constexpr size_t kResolutionCapabilityCapacity = 32;
constexpr size_t kSmartEncodeModeCapacity = 3;

struct StreamCapability {
    int32_t ID;
    int32_t ResolutionNum;
    ResolutionCapability ResolutionCapabilityList[kResolutionCapabilityCapacity];
    int32_t H264SmartEncodeModeNum;
    int32_t H264SmartEncodeModeList[kSmartEncodeModeCapacity];
    int32_t H265SmartEncodeModeNum;
    int32_t H265SmartEncodeModeList[kSmartEncodeModeCapacity];
};

struct VideoMode {
    int32_t Width;
    int32_t Height;
};

constexpr size_t kEncodeFormatCapacity = 4;
constexpr size_t kStreamCapabilityCapacity = 32;
constexpr size_t kVideoModeCapacity = 32;

struct GetVideoCapabilitiesResult {  // 413
    LapiResponseInfo Head;
    int32_t IsSupportCfg;
    int32_t IsSupportSmoothLevel;
    int32_t IsSupportImageFormat;
    int32_t IsSupportScrambled;
    int32_t EncodeFormatNum;
    int32_t EncodeFormatList[kEncodeFormatCapacity];
    int32_t MinIFrameInterval;
    int32_t MaxIFrameInterval;
    int32_t StreamCapabilityNum;
    StreamCapability StreamCapabilityList[kStreamCapabilityCapacity];
    int32_t VideoModeNum;
    // Every "Resolution" pair of every "VideoModeInfoList" element, in order.
    VideoMode VideoModeList[kVideoModeCapacity];
    int32_t GOPTypeNum;
};

constexpr size_t kAudioModeCapacity = 4;

struct AudioInModeInfo {
    int32_t Channel;
    int32_t ModeNum;
    int32_t ModeList[kAudioModeCapacity];
};

constexpr size_t kAudioInModeCapacity = 8;

struct GetAudioCapabilitiesResult {  // 414
    LapiResponseInfo Head;
    int32_t AudioInNum;
    AudioInModeInfo AudioInModeInfoList[kAudioInModeCapacity];
    uint8_t Reserved[36];  // recorder fields not read
};
// The audio capability cache keeps everything after the head.
constexpr size_t kAudioCapabilitiesDataSize = 232;
static_assert(sizeof(GetAudioCapabilitiesResult) - sizeof(LapiResponseInfo) ==
                  kAudioCapabilitiesDataSize,
              "audio capability data is 232 bytes");

struct GetLiveStreamURLResult {  // 415
    LapiResponseInfo Head;
    char URL[128];  // RTSP address of the live stream
};

struct GetImageEnhanceResult {  // result of 416, input of 417
    LapiResponseInfo Head;
    int32_t Brightness;
    int32_t Contrast;
    int32_t Saturation;
    int32_t Sharpness;
    int32_t ImageRotation;
    int32_t NoiseReduce2D;  // "2DNoiseReduce"
    int32_t NoiseReduce3D;  // "3DNoiseReduce"
    int32_t ImageOffset;
};

// --- Record and smart commands ----------------------------------------------

struct RecordStatusEntry {
    int32_t ID;            // channel number, 1-based
    int32_t RecordStatus;  // anything but 0 means recording
    uint8_t Reserved[28];  // recorder fields not read
};
static_assert(sizeof(RecordStatusEntry) == 36, "record status entry is 36 bytes");

constexpr size_t kRecordStatusCapacity = 64;

struct GetRecordStatusResult {  // 421
    LapiResponseInfo Head;
    int32_t Nums;
    RecordStatusEntry Statuses[kRecordStatusCapacity];
};

struct TimeSection {
    char Begin[32];  // at most 8 characters
    char End[32];    // at most 8 characters
    int32_t ArmingType;
};

constexpr size_t kTimeSectionCapacity = 8;

struct ScheduleDay {
    int32_t ID;
    int32_t Num;
    TimeSection TimeSectionInfos[kTimeSectionCapacity];
};

constexpr size_t kScheduleDayCapacity = 8;

struct RecordSchedule {  // input of 440
    int32_t Enabled;
    int32_t IsRedundantStorage;
    int32_t PreRecordTime;   // "RecordRule"
    int32_t PostRecordTime;  // "RecordRule"
    int32_t WeekPlanNum;     // "WeekPlan" "Num"
    ScheduleDay Days[kScheduleDayCapacity];
};

struct GetRecordScheduleResult {  // 439
    LapiResponseInfo Head;
    RecordSchedule Schedule;
};

constexpr size_t kSmartIdCapacity = 32;

struct SmartWorkingStatus {  // input of 442
    int32_t EnableNum;
    int32_t EnableIDs[kSmartIdCapacity];
    int32_t DisableNum;
    int32_t DisableIDs[kSmartIdCapacity];
};

struct GetSmartWorkingStatusResult {  // 441
    LapiResponseInfo Head;
    SmartWorkingStatus Status;
};

// --- Event and I/O commands ---------------------------------------------------

struct SubscriptionInfo {  // input of 403 and 404
    int32_t ID;
    char Reference[128];
    int32_t CurrentTime;
    int32_t TerminationTime;  // in the input: the "Duration" to ask for
};

struct EventSubscriptionResult {  // 403, 404
    LapiResponseInfo Head;
    SubscriptionInfo Subscription;
};

struct IOInputInfo {
    int32_t ID;
    char Name[64];
    int32_t Status;
    char GBID[20];
    int32_t RunMode;
    int32_t Enabled;
    uint8_t Reserved[272];  // recorder fields not read
};
static_assert(sizeof(IOInputInfo) == 372, "alarm input entry is 372 bytes");

constexpr size_t kIOInputCapacity = 128;

struct IOInputBasicInfosResult {  // 425
    LapiResponseInfo Head;
    uint32_t Num;
    IOInputInfo BasicInfos[kIOInputCapacity];
};
// The I/O list cache keeps everything after the head.
constexpr size_t kIOInputDataSize = 47620;
static_assert(sizeof(IOInputBasicInfosResult) - sizeof(LapiResponseInfo) == kIOInputDataSize,
              "alarm input data is 47620 bytes");

struct IOOutputInfo {
    int32_t ID;
    char Name[64];
    int32_t Status;
    int32_t RunMode;
    int32_t Duration;
    uint8_t Reserved[272];  // recorder fields not read
};
static_assert(sizeof(IOOutputInfo) == 352, "alarm output entry is 352 bytes");

constexpr size_t kIOOutputCapacity = 64;

struct IOOutputBasicInfosResult {  // 429
    LapiResponseInfo Head;
    uint32_t Num;
    IOOutputInfo BasicInfos[kIOOutputCapacity];
};
// The I/O list cache keeps everything after the head.
constexpr size_t kIOOutputDataSize = 22532;
static_assert(sizeof(IOOutputBasicInfosResult) - sizeof(LapiResponseInfo) == kIOOutputDataSize,
              "alarm output data is 22532 bytes");

constexpr size_t kManualAlarmIdCapacity = 256;

struct ManualAlarmInput {  // input of 431
    uint32_t Num;          // number of IDs used
    uint32_t IDs[kManualAlarmIdCapacity];
    uint32_t AlarmAction;
};

struct AlarmStatusEntry {
    int32_t ID;
    int32_t AlarmStatus;
};

constexpr size_t kAlarmStatusCapacity = 256;

struct IOOutputAlarmStatusResult {  // 432
    LapiResponseInfo Head;
    int32_t Num;
    AlarmStatusEntry AlarmStatusList[kAlarmStatusCapacity];
};

// --- PTZ commands -------------------------------------------------------------

struct GetPTZCapabilitiesResult {  // 420
    LapiResponseInfo Head;
    int32_t IsSupportPTZ;
    int32_t IsSupportRecordPatrol;
};

struct PresetInfo {
    int32_t ID;  // preset number
    char Name[64];
};

constexpr size_t kPresetCapacity = 256;

struct GetPTZPresetsResult {  // 49
    LapiResponseInfo Head;
    uint32_t Nums;
    PresetInfo PresetInfos[kPresetCapacity];
};

struct PTZCtrlInput {  // input of 433 to 435
    uint32_t PTZCmd;
    uint32_t Para1;
    uint32_t Para2;
    uint32_t Para3;
};

struct FocusInfo {  // input of 419
    int32_t Mode;
    int32_t Scene;
};

struct PTZGetFocusInfoResult {  // 418
    LapiResponseInfo Head;
    FocusInfo Focus;
};

}  // namespace korb
