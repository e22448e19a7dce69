#include "audio/ipcam_audio.h"

#include "platform/debug.h"

namespace korb {

IPCamAudio::IPCamAudio(int32_t /*index*/, const LoginInfo* login, IRTSP_Client* library,
                       IPCamCallback* bridge, DeviceRecord* record)
    : record_(record), bridge_(bridge), login_(login), library_(library) {}

IPCamAudio::~IPCamAudio() = default;

void IPCamAudio::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamAudio::Destroy(%u) ignored: the camera object owns its parts\n",
               flags);
}

bool IPCamAudio::GetStream(HostWord, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] Audio GetStream\n");
    return library_ != nullptr;
}

bool IPCamAudio::GetRawData(bool enable, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] Audio GetRawData\n");
    if (library_ == nullptr) {
        return false;
    }
    return library_->EnableAudio(enable);
}

}  // namespace korb
