// The video part's Extend commands: picture attributes, stream settings and
// stream profiles read from and written to the recorder, a few commands that
// are only acknowledged, and the decode-format flags of the library.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "camera/ipcam_video.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/login_text.h"
#include "host_api/host_commands.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_request.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

constexpr int32_t kCommandGetDeviceInfos = 410;
constexpr int32_t kCommandGetVideoStreamInfoList = 411;
constexpr int32_t kCommandSetVideoStreamInfoList = 412;
constexpr int32_t kCommandGetImageEnhance = 416;
constexpr int32_t kCommandSetImageEnhance = 417;

// Attribute and stream-settings answers are reused this long, so that a host
// that reads all attributes one after the other causes one round of queries.
constexpr uint64_t kSettingsReuseMs = 5000;
constexpr uint32_t kDecodeLockWaitMs = 100;
// The request-limit test stops at the first failure, and after this many
// exchanges at the latest so that it cannot hold the host's thread forever.
constexpr int kLapiLimitTestBound = 100;

// Fixed profiles of channels whose streams the recorder cannot describe.
constexpr int32_t kFixedFrameRate = 30;
constexpr int32_t kFixedBitRate = 4096;
constexpr int32_t kFixedIFrameInterval = 50;
constexpr size_t kProfileStreamsPerChannel = 2;

// Recorder channel states that still give profiles (online, offline).
constexpr int32_t kChannelOffline = 0;
constexpr int32_t kChannelOnline = 1;

// Indexes of IPCamVideo's attribute blocks.
enum AttributeBlockIndex : size_t {
    kBlockBrightness = 0,
    kBlockSaturation,
    kBlockContrast,
    kBlockSharpness,
    kBlockUnsupported,
};

// The kinds fetched together, in the order they are asked for.
constexpr int32_t kFetchOrder[] = {kAttributeBrightness, kAttributeSaturation, kAttributeSharpness,
                                   kAttributeContrast};

bool IsPictureKind(int32_t kind) {
    return kind == kAttributeSharpness || kind == kAttributeContrast ||
           kind == kAttributeBrightness || kind == kAttributeSaturation;
}

// The image value of a kind in the recorder's image enhancement, or null.
int32_t* ImageField(GetImageEnhanceResult* image, int32_t kind) {
    switch (kind) {
        case kAttributeBrightness:
            return &image->Brightness;
        case kAttributeContrast:
            return &image->Contrast;
        case kAttributeSaturation:
            return &image->Saturation;
        case kAttributeSharpness:
            return &image->Sharpness;
        default:
            return nullptr;
    }
}

bool Young(uint64_t now, uint64_t tick) {
    return now >= tick && now - tick < kSettingsReuseMs;
}

// The camera's login and channel on a request. The record's own copies of
// the texts are used, so nothing the host handed over at login is read again.
void SetCameraRequest(LapiRequest* request, const DeviceRecord& record) {
    request->SetLogin(record.address, record.userName, record.password, record.port);
    request->SetChannelName(record.channelName);
}

// --- Mappings between the recorder's stream list and the host's entries ----

int32_t HostCodecFromEncodeFormat(int32_t encode_format) {
    switch (encode_format) {
        case 0:
            return kStreamCodecJpeg;
        case 1:
        case 2:
            return kStreamCodecH264;
        default:
            return kStreamCodecNone;
    }
}

int32_t EncodeFormatFromHostCodec(int32_t codec) {
    switch (codec) {
        case 6:
        case 25:
            return 1;
        case 28:
        case 29:
            return 2;
        default:  // 4 and 5 (JPEG) and anything unknown
            return 0;
    }
}

const char* ProfileCodecName(int32_t encode_format) {
    switch (encode_format) {
        case 1:
            return "H264";
        case 2:
            return "H265";
        default:
            return "JPEG";
    }
}

// One entry of the recorder's stream list as the host sees it.
void FillStreamSettings(const VideoStreamInfo& info, StreamSettingsEntry* entry) {
    entry->width = info.Width;
    entry->height = info.Height;
    entry->codec = HostCodecFromEncodeFormat(info.EncodeFormat);
    entry->iFrameInterval = info.IFrameInterval;
    const int32_t frame_rate = info.FrameRate & 0xFFFF;
    if (info.SmartEncodeMode != 0) {
        entry->mode = kRateModeSmart;
        entry->smartQuality = entry->smartQuality2 = info.ImageQuality;
        entry->smartBitRate = entry->smartBitRate2 = info.BitRate;
        entry->smartFrameRate = entry->smartFrameRate2 = frame_rate;
    } else if (info.BitRateType == 0) {
        entry->mode = kRateModeConstant;
        entry->cbrBitRate = info.BitRate;
        entry->cbrFrameRate = frame_rate;
    } else if (info.BitRateType == 1) {
        entry->mode = kRateModeQuality;
        entry->quality = info.ImageQuality;
        entry->bitRate = info.BitRate;
        entry->frameRate = frame_rate;
    }
}

// The host's entry into one entry of the recorder's stream list. A value the
// host leaves 0 keeps the recorder's: a record read with 328 carries the
// values of its own mode only, and sending it back must not zero the rest.
void ApplyStreamSettings(const StreamSettingsEntry& entry, VideoStreamInfo* info) {
    auto keep_unless_zero = [](int32_t* field, int32_t value) {
        if (value != 0) {
            *field = value;
        }
    };
    // The codec that 328 shows for the recorder's format changes nothing: it
    // shows H.264 and H.265 alike as 6, and 6 sent back must not turn an
    // H.265 stream into H.264.
    if (entry.codec != HostCodecFromEncodeFormat(info->EncodeFormat)) {
        info->EncodeFormat = EncodeFormatFromHostCodec(entry.codec);
    }
    if (entry.iFrameInterval > 0) {
        info->IFrameInterval = entry.iFrameInterval;
    }
    keep_unless_zero(&info->Width, entry.width);
    keep_unless_zero(&info->Height, entry.height);
    switch (entry.mode) {
        case kRateModeQuality:
        case kRateModeSmart:
            keep_unless_zero(&info->BitRate, entry.bitRate);
            info->BitRateType = 1;
            keep_unless_zero(&info->FrameRate, entry.frameRate);
            keep_unless_zero(&info->ImageQuality, entry.quality);
            break;
        case kRateModeConstant:
            keep_unless_zero(&info->BitRate, entry.cbrBitRate);
            keep_unless_zero(&info->FrameRate, entry.cbrFrameRate);
            info->BitRateType = 0;
            keep_unless_zero(&info->ImageQuality, entry.quality);
            break;
        default:
            keep_unless_zero(&info->FrameRate, entry.frameRate);
            break;
    }
}

}  // namespace

// --- Extend ------------------------------------------------------------------

struct IPCamVideo::ExtendCommand {
    int32_t command;
    const wchar_t* line;                  // written before the handling, or null
    bool (IPCamVideo::*run)(void* data);  // null: answer `result`
    bool result;
};

const IPCamVideo::ExtendCommand* IPCamVideo::FindExtendCommand(int32_t command) {
    static const ExtendCommand kCommands[] = {
        {CMD_VS_REGET_KEYFRAME, L"[DX-KORB] IPCamVideo: CMD_VS_REGET_KEYFRAME\n", nullptr, true},
        {CMD_VS_REGET_KEYFRAME2, L"[DX-KORB] IPCamVideo: CMD_VS_REGET_KEYFRAME2\n", nullptr, true},
        {CMD_VS_GET_CAMERA_ATTRIBUTE_EXTRA, nullptr, &IPCamVideo::GetCameraAttributeExtra, false},
        {CMD_VS_SET_CAMERA_ATTRIBUTE_EXTRA, nullptr, &IPCamVideo::SetCameraAttributeExtra, false},
        {CMD_VS_GET_TIME_SYNC, L"[DX-KORB] IPCamVideo: CMD_VS_GET_TIME_SYNC\n", nullptr, false},
        {CMD_VS_ACKNOWLEDGED_169, nullptr, nullptr, true},
        {CMD_VS_GET_STREAM_PROFILES, nullptr, &IPCamVideo::GetStreamProfiles, false},
        {CMD_VS_SET_VS_SETTINGS, nullptr, &IPCamVideo::SetVSSettings, false},
        {CMD_VS_GET_VS_SETTINGS, nullptr, &IPCamVideo::GetVSSettings, false},
        {IPCAM_CMD_GET_SNAPHOT_URL, L"[DX-KORB] IPCamVideo: IPCAM_CMD_GET_SNAPHOT_URL\n", nullptr,
         false},
        {TEST_LAPI_LIMIT, nullptr, &IPCamVideo::TestLapiLimit, false},
    };
    for (const ExtendCommand& c : kCommands) {
        if (c.command == command) {
            return &c;
        }
    }
    return nullptr;
}

bool IPCamVideo::RunExtendCommand(int32_t command, void* data, void* /*extra*/) {
    DebugPrint(L"[DX-KORB] IPCamVideo Extend, Index: %d, Command: %d\n",
               camera_.record != nullptr ? camera_.record->channel : 0, command);
    const ExtendCommand* found = FindExtendCommand(command);
    if (found == nullptr) {
        return RefuseCommand(command);
    }
    if (found->line != nullptr) {
        DebugPrint(found->line);
    }
    return found->run != nullptr ? (this->*(found->run))(data) : found->result;
}

bool IPCamVideo::RefuseCommand(int32_t command) {
    DebugPrint(L"[DX-KORB] IPCamVideo Extend:%d function incomplete.\n", command);
    return false;
}

// --- Picture attributes (91, 92) -----------------------------------------------

VideoAttributeRecord* IPCamVideo::AttributeBlock(int32_t kind) {
    switch (kind) {
        case kAttributeBrightness:
            return &attributeBlocks_[kBlockBrightness];
        case kAttributeSaturation:
            return &attributeBlocks_[kBlockSaturation];
        case kAttributeContrast:
            return &attributeBlocks_[kBlockContrast];
        case kAttributeSharpness:
            return &attributeBlocks_[kBlockSharpness];
        default:
            return &attributeBlocks_[kBlockUnsupported];
    }
}

// One image enhancement (416, from the device's cache) serves all four
// kinds; when the recorder does not give it, the first kind is marked not
// supported.
bool IPCamVideo::FetchAllAttributes() {
    attributesFetched_ = false;
    if (camera_.record == nullptr || camera_.caches == nullptr) {
        return false;
    }
    GetImageEnhanceResult image = {};
    const bool answered = camera_.caches->GetImageEnhance(
        &image, &camera_.record->login, camera_.record->channel, camera_.record->channelName);
    for (int32_t kind : kFetchOrder) {
        VideoAttributeRecord* block = AttributeBlock(kind);
        std::memset(block, 0, sizeof(*block));
        block->kind = kind;
        if (!answered) {
            block->state = kAttributeNotSupported;
            return false;
        }
        block->mode = 0;
        block->minimum = kAttributeMinimum;
        block->maximum = kAttributeMaximum;
        block->value = *ImageField(&image, kind) & 0xFF;
        block->defaultValue = kAttributeDefault;
        block->state = kAttributeValid;
    }
    attributesFetched_ = true;
    return true;
}

bool IPCamVideo::GetCameraAttributeExtra(void* data) {
    if (data == nullptr) {
        return false;
    }
    VideoAttributeRecord asked;
    std::memcpy(&asked, data, sizeof(asked));
    const int32_t kind = asked.kind;
    const uint64_t now = GetTickCount64();

    if (attributesQueried_ && Young(now, attributeTick_)) {
        if (IsPictureKind(kind)) {
            // A fetch that failed is not an answer: ask again.
            if (!attributesFetched_ && !FetchAllAttributes()) {
                return false;
            }
            std::memcpy(data, AttributeBlock(kind), sizeof(VideoAttributeRecord));
            return true;
        }
        if (kind == kAttributeUnnamed3 || kind == kAttributeGamma2) {
            return true;
        }
    }

    attributeTick_ = now;
    attributesQueried_ = true;
    if (IsPictureKind(kind)) {
        if (!FetchAllAttributes()) {
            return false;
        }
        DebugPrint(L"[DX-KORB] GetCameraAttributeExtra Sucess\n");
        std::memcpy(data, AttributeBlock(kind), sizeof(VideoAttributeRecord));
        return true;
    }
    if (kind == kAttributeGamma || kind == kAttributeGamma2) {
        DebugPrint(L"[DX-KORB] GetCameraAttributeExtra: SEN_GAMMA\n");
    }
    DebugPrint(L"[DX-KORB] GetCameraAttributeExtra: incomplete\n");
    FetchAllAttributes();
    VideoAttributeRecord* unsupported = &attributeBlocks_[kBlockUnsupported];
    unsupported->kind = kind;
    unsupported->state = kAttributeNotSupported;
    std::memcpy(data, unsupported, sizeof(VideoAttributeRecord));
    return false;
}

// Read-modify-write of the recorder's image enhancement: every member is
// sent back as the recorder gave it, except the kind's value in mode 0.
bool IPCamVideo::SetCameraAttributeExtra(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    VideoAttributeRecord wanted;
    std::memcpy(&wanted, data, sizeof(wanted));

    LapiRequest read;
    SetCameraRequest(&read, *camera_.record);
    read.SetCommand(kCommandGetImageEnhance, camera_.record->channel, 0);
    if (!ExecuteLapi(&read) || read.ResultAs<GetImageEnhanceResult>() == nullptr) {
        return false;
    }
    GetImageEnhanceResult input = *read.ResultAs<GetImageEnhanceResult>();
    if (wanted.mode == 0) {
        if (int32_t* field = ImageField(&input, wanted.kind)) {
            *field = wanted.value;
        }
    }

    LapiRequest write;
    SetCameraRequest(&write, *camera_.record);
    write.SetCommand(kCommandSetImageEnhance, camera_.record->channel,
                     reinterpret_cast<uintptr_t>(&input));
    const bool written = ExecuteLapi(&write);
    if (written) {
        // The next read shows what the recorder has now.
        attributesQueried_ = false;
        if (camera_.caches != nullptr) {
            camera_.caches->ForgetImageEnhance(&camera_.record->login, camera_.record->channel);
        }
    }
    return written;
}

// --- Stream settings (327, 328) ------------------------------------------------

bool IPCamVideo::GetVSSettings(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    if (settingsCached_ && Young(now, settingsTick_)) {
        std::memcpy(data, &settingsCache_, sizeof(settingsCache_));
        DebugPrint(L"[DX-KORB] GetVSSettings < 5000\n");
        return true;
    }

    StreamSettingsRecord settings = {};
    settings.channel = camera_.record->channel;
    // The stream information of the device's cache, which every camera and
    // the stream profiles of the recorder share.
    auto list = std::make_unique<GetVideoStreamInfoListResult>();
    if (camera_.caches == nullptr ||
        !camera_.caches->CopyStreamInfo(list.get(), &camera_.record->login, camera_.record->channel,
                                        camera_.record->channelName)) {
        return false;
    }
    const int32_t count = std::clamp<int32_t>(list->Num, 0, kStreamSettingsCapacity);
    for (int32_t e = 0; e < count; ++e) {
        FillStreamSettings(list->VideoStreamInfos[e], &settings.streams[e]);
    }
    settings.streamCount = count;
    std::memcpy(data, &settings, sizeof(settings));
    settingsCache_ = settings;
    settingsTick_ = now;
    settingsCached_ = true;
    return true;
}

bool IPCamVideo::SetVSSettings(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    StreamSettingsWrite host;
    std::memcpy(&host, data, sizeof(host));
    if (host.streamCount == 0) {
        return true;  // nothing to change, nothing sent
    }
    if (host.streamCount < 0) {
        DebugPrint(L"[DX-KORB] SetVSSettings: stream count %d refused\n", host.streamCount);
        return false;
    }

    LapiRequest read;
    SetCameraRequest(&read, *camera_.record);
    read.SetCommand(kCommandGetVideoStreamInfoList, read.Channel, 0);
    if (!ExecuteLapi(&read) || read.ResultAs<GetVideoStreamInfoListResult>() == nullptr) {
        return false;
    }
    GetVideoStreamInfoListResult list = *read.ResultAs<GetVideoStreamInfoListResult>();
    list.Num = host.streamCount;
    static_assert(kStreamSettingsCapacity <= kVideoStreamCapacity, "");
    const int32_t count =
        std::min<int32_t>(host.streamCount, static_cast<int32_t>(kStreamSettingsCapacity));
    for (int32_t e = 0; e < count; ++e) {
        ApplyStreamSettings(host.streams[e], &list.VideoStreamInfos[e]);
    }

    LapiRequest write;
    SetCameraRequest(&write, *camera_.record);
    write.SetCommand(kCommandSetVideoStreamInfoList, write.Channel,
                     reinterpret_cast<uintptr_t>(&list));
    const bool written = ExecuteLapi(&write);
    if (written) {
        // The next read shows what the recorder has now.
        settingsCached_ = false;
        if (camera_.caches != nullptr) {
            camera_.caches->ForgetStreamInfo(&camera_.record->login, camera_.record->channel);
        }
    }
    return written;
}

// --- Stream profiles (317) -----------------------------------------------------

namespace {

void FillProfileName(StreamProfileRecord* profile, int32_t channel, size_t stream) {
    std::snprintf(profile->name, sizeof(profile->name), "CH%d_%zu", channel, stream);
}

}  // namespace

bool IPCamVideo::GetStreamProfiles(void* data) {
    if (data == nullptr || camera_.login == nullptr || camera_.record == nullptr) {
        return false;
    }
    int32_t status = 0;
    const ChannelList channels = camera_.caches->LoginCheck(camera_.login, &status);
    if (channels == nullptr) {
        return false;
    }

    std::unique_ptr<StreamProfileRecord[]> profiles(
        new StreamProfileRecord[kStreamProfileCapacity]());
    size_t count = 0;
    const std::string address = LoginAddress(*camera_.login);
    const int32_t listed = std::clamp<int32_t>(channels->Nums, 0, kChannelDetailCapacity);
    for (int32_t i = 0; i < listed && count < kStreamProfileCapacity; ++i) {
        const ChannelDetailEntry& entry = channels->DetailInfos[i];
        if (entry.Status != kChannelOffline && entry.Status != kChannelOnline) {
            continue;
        }
        const int32_t channel = i + 1;
        if (entry.AccessProtocol == 4 || entry.AccessProtocol > 99) {
            // The recorder does not describe these streams: fixed profiles.
            for (int32_t s = 0; s < entry.StreamNums && count < kStreamProfileCapacity; ++s) {
                StreamProfileRecord* p = &profiles[count++];
                CopyTerminated(p->codecName, "H264");
                p->channelIndex = i;
                FillProfileName(p, channel, static_cast<size_t>(s));
                p->frameRate = kFixedFrameRate;
                p->bitRate = kFixedBitRate;
                p->iFrameInterval = kFixedIFrameInterval;
                p->width = s == 0 ? 1920 : 640;
                p->height = s == 0 ? 1080 : 360;
            }
            continue;
        }

        // One recorder's stream queries run one at a time across cameras.
        camera_.caches->CreateStreamLock(address.c_str());
        if (!camera_.caches->LockStream(address.c_str(), true)) {
            continue;
        }
        const GetVideoStreamInfoListResult* streams = nullptr;
        const bool known = camera_.caches->GetStreamInfo(&streams, camera_.login, channel,
                                                         camera_.record->channelName);
        // Copied under the lock: a refresh by another camera overwrites the entry.
        GetVideoStreamInfoListResult copy = {};
        if (known) {
            copy = *streams;
        }
        camera_.caches->LockStream(address.c_str(), false);
        if (!known) {
            continue;
        }
        const size_t available = static_cast<size_t>(
            std::clamp<int32_t>(copy.Num, 0, static_cast<int32_t>(kProfileStreamsPerChannel)));
        for (size_t s = 0; s < available && count < kStreamProfileCapacity; ++s) {
            const VideoStreamInfo& info = copy.VideoStreamInfos[s];
            StreamProfileRecord* p = &profiles[count++];
            CopyTerminated(p->codecName, ProfileCodecName(info.EncodeFormat));
            p->channelIndex = i;
            p->width = info.Width;
            p->height = info.Height;
            p->frameRate = info.FrameRate;
            p->bitRate = info.BitRate;
            p->iFrameInterval = info.IFrameInterval;
            FillProfileName(p, channel, s);
            CopyTerminated(p->url, QueryLiveUrl(camera_.record, p->name).c_str());
        }
    }

    profiles_.reset();
    profileCount_ = 0;
    if (count > 0) {
        profiles_ = std::make_unique<StreamProfileRecord[]>(count);
        std::copy(profiles.get(), profiles.get() + count, profiles_.get());
        profileCount_ = static_cast<int32_t>(count);
    }
    StreamProfileList out{profileCount_, profiles_.get()};
    std::memcpy(data, &out, sizeof(out));
    return true;
}

// --- Request-limit test (5252) -------------------------------------------------

bool IPCamVideo::TestLapiLimit(void* /*data*/) {
    if (camera_.record != nullptr) {
        LapiRequest request;
        SetCameraRequest(&request, *camera_.record);
        request.SetCommand(kCommandGetDeviceInfos, camera_.record->channel, 0);
        int successes = 0;
        while (successes < kLapiLimitTestBound && ExecuteLapi(&request)) {
            ++successes;
        }
        DebugPrint(L"[DX-KORB] TEST_LAPI_LIMIT: %d of at most %d exchanges succeeded\n", successes,
                   kLapiLimitTestBound);
    }
    return RefuseCommand(TEST_LAPI_LIMIT);
}

// --- Decode-format flags -------------------------------------------------------

bool IPCamVideo::SetCodecExtraInfo(HostWord, HostWord b, uint32_t value, HostWord) {
    DebugPrint(L"[DX-KORB] SetCodecExtraInfo\n");
    if (b != 0) {
        return true;
    }
    if (value != decodeFlags_.load()) {
        decodeFlags_ = value;
        codecExtra_ = value;
    }
    MutexLock lock(decodeLock_, kDecodeLockWaitMs);
    if (!lock.ok()) {
        return true;
    }
    if (camera_.library != nullptr) {
        uint32_t flags = decodeFlags_.load();
        camera_.library->Control(kRtspControlDecodeFlags, &flags);
        if ((flags & kRtspDecodeYuv) != 0) {
            DebugPrint(L"[DX-KORB] SetCodecExtraInfo: Decode YUV\n");
        } else {
            DebugPrint(L"[DX-KORB] SetCodecExtraInfo: Decode RGB\n");
        }
    }
    return true;
}

bool IPCamVideo::GetCodecExtraInfo(HostWord, HostWord b, uint32_t* out, HostWord) {
    DebugPrint(L"[DX-KORB] GetCodecExtraInfo\n");
    if (b != 0) {
        return true;
    }
    if (out == nullptr) {
        return false;
    }
    *out = codecExtra_;
    return true;
}

}  // namespace korb
