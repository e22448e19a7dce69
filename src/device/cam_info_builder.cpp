// The CamInfo record the host receives at login, assembled from the device
// manager's caches: nothing is asked of the recorder that the caches would
// not ask anyway.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/device_manager.h"
#include "device/login_text.h"
#include "device/mac_text.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {
namespace {

constexpr uint32_t kCamInfo730 = 730;
constexpr size_t kCamInfoCameras = 16;
constexpr int32_t kMaxCameraCount = 512;
constexpr size_t kCamInfoMacs = 4;
constexpr char kDefaultModelName[] = "RIRODAR";
constexpr char kBrandText[] = "Drexa_2";
constexpr uint32_t kFlag27 = 1u << 27;
constexpr uint32_t kFlagLocalChannel = 1u << 25;
constexpr uint32_t kFlag17 = 1u << 17;

// Major 1, minor 0, 2021-11-03 stand for the fields the text does not give.
uint32_t FirmwareVersionCode(const char* text) {
    int major = 1, minor = 0, year = 2021, month = 11, day = 3;
    std::sscanf(text, "V%d.%d_%d_%d_%d", &major, &minor, &year, &month, &day);
    // Unsigned arithmetic: odd texts wrap instead of overflowing.
    const uint32_t code =
        (static_cast<uint32_t>(major) * 100u + static_cast<uint32_t>(minor)) * 1000000u +
        (static_cast<uint32_t>(year) - 2000u) * 10000u + static_cast<uint32_t>(month) * 100u +
        static_cast<uint32_t>(day);
    return code;
}

int32_t CameraCount(const GetChannelDetailInfosResult& list) {
    if (list.Nums < static_cast<int32_t>(kCamInfoCameras)) {
        int32_t online = 0;
        for (const ChannelDetailEntry& entry : list.DetailInfos) {
            online += entry.Status == 1 ? 1 : 0;
        }
        return online;
    }
    return std::min(list.Nums, kMaxCameraCount);
}

// Entry (channel - 1), entry 0 for a channel below 1; a channel beyond the
// list has no entry and reads as all zero.
const ChannelDetailEntry& CameraEntry(const GetChannelDetailInfosResult& list, int32_t channel) {
    static const ChannelDetailEntry kNone = {};
    if (channel < 1) {
        return list.DetailInfos[0];
    }
    if (static_cast<size_t>(channel) > kChannelDetailCapacity) {
        return kNone;
    }
    return list.DetailInfos[channel - 1];
}

// A login that goes through without all of it says what the host lacks.
void ReportMissingCamInfo(const LoginInfo& login, const char* parts) {
    DebugPrint(L"[DX-KORB] Login %S: camera information incomplete, missing %S\n",
               LoginAddress(login).c_str(), parts);
}

}  // namespace

bool DeviceManager::BuildCamInfo(DeviceRecord* record, CamInfo* cam_info,
                                 const ChannelList& given) {
    if (record == nullptr || cam_info == nullptr) {
        return false;
    }
    const DeviceInfoEntry* device = nullptr;
    if (!caches_.GetDeviceInfo(&device, &record->login)) {
        ReportMissingCamInfo(record->login,
                             "model, firmware, MAC addresses, cameras, inputs and outputs");
        return false;
    }
    int32_t status_code = 0;
    const ChannelList list =
        given != nullptr ? given : caches_.LoginCheck(&record->login, &status_code);
    if (list == nullptr) {
        ReportMissingCamInfo(record->login,
                             "model, firmware, MAC addresses, cameras, inputs and outputs");
        return false;
    }

    cam_info->firmwareVersion = FirmwareVersionCode(device->system.FirmwareVersion);
    cam_info->constant730 = kCamInfo730;

    const int32_t cameras = CameraCount(*list);
    DebugPrint(L"[DX_KORB] num_camera=%d\n", cameras);
    cam_info->cameraCount = static_cast<uint16_t>(cameras);
    cam_info->value10 = 0;
    cam_info->inputCount = 0;
    cam_info->outputCount = 0;
    cam_info->value22 = 0;
    cam_info->value24 = 0;
    cam_info->value2532 = 0;
    cam_info->value2534 = 65535;

    const char* model =
        device->system.DeviceName[0] != '\0' ? device->system.DeviceName : kDefaultModelName;
    CopyTerminated(cam_info->modelName, model);
    std::memset(cam_info->brand, 0, sizeof(cam_info->brand));
    CopyTerminated(cam_info->brand, kBrandText);

    const ChannelDetailEntry& own = CameraEntry(*list, record->channel);
    cam_info->flags2592 |= kFlag27;
    if (record->channel >= 1 && own.DeviceType == 1) {
        cam_info->flags2592 |= kFlagLocalChannel;
    } else {
        cam_info->flags2592 &= ~kFlagLocalChannel;
    }

    const size_t entries = std::min<size_t>(kCamInfoCameras, static_cast<size_t>(cameras));
    for (size_t i = 0; i < entries; ++i) {
        cam_info->cameras[i].index = static_cast<uint32_t>(i);
        CopyTerminated(cam_info->cameras[i].name, list->DetailInfos[i].Name);
    }

    IOInfo io{};
    const bool io_read = caches_.GetIOInfo(record, &io);
    if (!io_read) {
        ReportMissingCamInfo(record->login, "inputs and outputs");
    }
    if (io_read) {
        cam_info->outputCount = std::min<uint16_t>(io.outputCount, kIOInfoLines);
        cam_info->inputCount = std::min<uint16_t>(io.inputCount, kIOInfoLines);
        for (uint16_t k = 0; k < cam_info->outputCount; ++k) {
            std::snprintf(cam_info->outputNames[k], sizeof(cam_info->outputNames[k]), "Output %d",
                          k + 1);
        }
        for (uint16_t k = 0; k < cam_info->inputCount; ++k) {
            std::snprintf(cam_info->inputNames[k], sizeof(cam_info->inputNames[k]), "Input %d",
                          k + 1);
        }
    }

    cam_info->value2522 = 1;
    const uint8_t bytes2556[5] = {1, 7, 1, 0, 18};
    std::memcpy(cam_info->bytes2556, bytes2556, sizeof(bytes2556));
    cam_info->value2568 = 256;
    cam_info->flags2604 |= kFlag17;

    const size_t adapters = std::min<size_t>(
        {kCamInfoMacs, static_cast<size_t>(device->adapters.Num), kNetworkInterfaceCapacity});
    for (size_t m = 0; m < adapters; ++m) {
        ParseMacText(device->adapters.NetworkInterfaceList[m].MAC, cam_info->mac[m]);
    }

    cam_info->value2580 = own.DeviceType == 2 ? 1 : 0;
    return true;
}

void DeviceManager::FillCamInfoExtra(DeviceRecord* /*record*/, CamInfo* cam_info,
                                     const LoginInfo* login) {
    if (cam_info == nullptr) {
        return;
    }
    int32_t status_code = 0;
    const ChannelList list = caches_.LoginCheck(login, &status_code);
    if (list == nullptr) {
        return;
    }
    uint32_t mask = 0;
    const size_t count =
        std::min<size_t>(kChannelDetailCapacity, static_cast<size_t>(std::max(list->Nums, 0)));
    for (size_t i = 0; i < count; ++i) {
        if (list->DetailInfos[i].Status < 2) {
            mask |= 1u << (i % 32);
        }
    }
    cam_info->channelMask = mask;

    const uint32_t local = (cam_info->flags2592 & kFlagLocalChannel) != 0 ? 1 : 0;
    std::memset(cam_info->words2652, 0, sizeof(cam_info->words2652));
    std::memset(cam_info->words2676, 0, sizeof(cam_info->words2676));
    cam_info->words2676[CamInfoWord(2676)] = local;
    cam_info->words2676[CamInfoWord(2680)] = 1;
    cam_info->words2676[CamInfoWord(2684)] = cam_info->value2522;
    cam_info->words2676[CamInfoWord(2692)] = local;
    cam_info->words2676[CamInfoWord(2704)] = cam_info->value2522 == 0 ? 1 : 0;
}

}  // namespace korb
