#include "stream/ipcam_callback.h"

#include <algorithm>
#include <cstring>

#include "lapi/lapi_request.h"
#include "platform/debug.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"
#include "stream/meta_event.h"
#include "stream/module_folder.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

// Characters of the recorder address used as the INI key.
constexpr size_t kIniKeyMax = 128;

void LogNoHost() {
    DebugPrint(L"IPCamCallback CallbackCtrl is NULL\n");
}

// The library calls the bridge on its own threads: nothing the host's handlers
// or the bridge's own steps throw may reach it. False when something was
// caught.
template <typename F>
bool Guarded(const wchar_t* slot, F&& body) {
    try {
        body();
        return true;
    } catch (...) {
        DebugPrint(L"[DX-KORB] %s catch error\n", slot);
        return false;
    }
}

}  // namespace

std::string AnrInfoIniPath() {
    return FolderAboveModule({"DX_ONVIF.dll", "ONVIF.dll", "ONVIFTEST.dll", "DX_ONVIF_x64.dll",
                              "ONVIF_x64.dll", "ONVIFTEST_x64.dll"}) +
           kPathSeparator + "ANR_INFO.ini";
}

std::string FormatDottedAddress(uint32_t address) {
    uint8_t b[4];
    std::memcpy(b, &address, sizeof(b));
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

IPCamCallback::IPCamCallback(const LoginInfo* login, IRTSP_Client* library, const CamInfo* cam_info)
    : login_(login), camInfo_(cam_info), library_(library) {
    ScanChannelName(login_->ChannelName, &channel_, &stream_);
}

IPCamCallback::~IPCamCallback() = default;

int32_t IPCamCallback::ChannelIndex() const {
    return channel_ < 1 ? 0 : channel_ - 1;
}

void IPCamCallback::CameraInfoCallback(void* record, uint32_t value) {
    if (CDURerIObjectCallback* host = host_callback()) {
        Guarded(L"CameraInfoCallback", [&] { host->CameraInfoCallback(record, value); });
    }
}

void IPCamCallback::AccessPermissionCallback(void* record, uint32_t value) {
    if (CDURerIObjectCallback* host = host_callback()) {
        Guarded(L"AccessPermissionCallback",
                [&] { host->AccessPermissionCallback(record, value); });
    }
}

void IPCamCallback::VideoRawCallback(void* frame, uint32_t value) {
    CDURerIObjectCallback* host = host_callback();
    if (host == nullptr || frame == nullptr) {
        LogNoHost();
        return;
    }
    if (!first_frame_seen_) {
        // Once per bridge, whatever its outcome; a fault in it drops the frame.
        first_frame_seen_ = true;
        if (!Guarded(L"VideoRawCallback", [&] { RecordNetworkAddress(); })) {
            return;
        }
    }
    VideoExtraInfo extra;
    std::memset(&extra, 0, sizeof(extra));
    if (camInfo_ != nullptr) {
        std::memcpy(extra.mac1, camInfo_->mac[0], sizeof(extra.mac1));
        std::memcpy(extra.mac2, camInfo_->mac[1], sizeof(extra.mac2));
    }
    auto* f = static_cast<RtspVideoFrame*>(frame);
    f->cameraNumber = static_cast<uint32_t>(ChannelIndex());
    f->hostFlag = 1;
    f->extension = &extra;
    Guarded(L"VideoRawCallback", [&] { host->VideoRawCallback(frame, value); });
}

void IPCamCallback::VideoBmpCallback(void* picture, uint32_t value) {
    CDURerIObjectCallback* host = host_callback();
    if (host == nullptr) {
        return;
    }
    if (picture != nullptr) {
        static_cast<RtspPicture*>(picture)->cameraNumber = static_cast<uint32_t>(login_->iCamNum);
    }
    Guarded(L"VideoBmpCallback", [&] { host->VideoBmpCallback(picture, value); });
}

void IPCamCallback::GetVideoInfoCallback(void* info, uint32_t value) {
    CDURerIObjectCallback* host = host_callback();
    if (host == nullptr) {
        return;
    }
    if (info != nullptr) {
        static_cast<RtspVideoInfo*>(info)->cameraNumber = static_cast<uint32_t>(login_->iCamNum);
    }
    Guarded(L"GetVideoInfoCallback", [&] { host->GetVideoInfoCallback(info, value); });
}

void IPCamCallback::AudioRawCallback(void* audio, uint32_t value) {
    if (CDURerIObjectCallback* host = host_callback()) {
        Guarded(L"AudioRawCallback", [&] { host->AudioRawCallback(audio, value); });
    }
}

void IPCamCallback::AudioStreamCallback(void* audio, uint32_t value) {
    if (CDURerIObjectCallback* host = host_callback()) {
        DebugPrint(L"[DX-KORB] IPCamCallback::AudioStreamCallback\n");
        Guarded(L"AudioStreamCallback", [&] { host->AudioStreamCallback(audio, value); });
    }
}

void IPCamCallback::GetAudioInfoCallback(void* info, uint32_t value) {
    if (CDURerIObjectCallback* host = host_callback()) {
        DebugPrint(L"[DX-KORB] IPCamCallback::GetAudioInfoCallback\n");
        Guarded(L"GetAudioInfoCallback", [&] { host->GetAudioInfoCallback(info, value); });
    }
}

void IPCamCallback::EventCallback(HostEventRecord* event, uint32_t value) {
    CDURerIObjectCallback* host = host_callback();
    if (host == nullptr || event == nullptr) {
        return;
    }
    DebugPrint(L"[DX-KORB] EventCallback ulType=%d\n", event->eventType);
    event->channelIndex = ChannelIndex();
    Guarded(L"EventCallback", [&] { host->EventCallback(event, value); });
}

void IPCamCallback::Extend(int32_t type, void* data, uint32_t value) {
    if (type == kExtendRegisterHostCallback) {
        host_.store(static_cast<CDURerIObjectCallback*>(data), std::memory_order_release);
        return;
    }
    DebugPrint(L"[DX-KORB] IPCamCallback Extend, nExtendType=%d, devIndex=%d, stream=%d\n", type,
               channel_, stream_);
    CDURerIObjectCallback* host = host_callback();
    if (host == nullptr || data == nullptr) {
        LogNoHost();
        return;
    }
    Guarded(L"Extend", [&] { ExtendToHost(host, type, data, value); });
}

void IPCamCallback::ExtendToHost(CDURerIObjectCallback* host, int32_t type, void* data,
                                 uint32_t value) {
    host->Extend(type, data, value);
    const auto* extend = static_cast<const RtspExtendData*>(data);
    HostEventRecord event;
    std::memset(&event, 0, sizeof(event));
    if (type == kRtspExtendMetadata && extend->kind == kRtspPayloadKindRaw) {
        // A payload that cannot be wrapped goes out as an all-zero event.
        payload_.Build(extend->payload, extend->length, &event);
        host->EventCallback(&event, 0);
    } else if (type == kRtspExtendRawData) {
        host->EventCallback(&event, 0);
        return;
    }

    std::string text;
    if (extend->payload != nullptr && extend->length != 0) {
        text.assign(reinterpret_cast<const char*>(extend->payload), extend->length);
    }
    if (text.empty()) {
        DebugPrint(L"[RTSP_META] event_info is empty or invalid.\n");
        return;
    }
    MetaEventInfo info;
    if (!ParseMetaEvent(text, &info)) {
        return;
    }
    MetaEventRecord record;
    HostEventRecord motion;
    BuildMotionEvent(info, &record, &motion);
    host->EventCallback(&motion, 0);
}

void IPCamCallback::RecordNetworkAddress() {
    uint32_t address = 0;
    if (library_ == nullptr || !library_->Control(kRtspControlLocalAddress, &address)) {
        DebugPrint(L"[DX-KORB] Failed to get network card.\n");
        return;
    }
    const std::string path = ini_path_.empty() ? AnrInfoIniPath() : ini_path_;
    const std::string key = FieldText(login_->address).substr(0, kIniKeyMax);
    if (!WritePrivateProfileString("INFO", key, FormatDottedAddress(address), path)) {
        DebugPrint(L"[DX-KORB] Failed to write %S\n", path.c_str());
    }
    DebugPrint(L"[DX-KORB] Successfully obtained the network card.\n");
}

}  // namespace korb
