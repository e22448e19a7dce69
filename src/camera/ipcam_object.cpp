#include "camera/ipcam_object.h"

#include "platform/debug.h"

namespace korb {

IPCamObject::IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record)
    : record_(record), index_(index) {
    InitLoginInfo(&login_);
    if (login != nullptr) {
        login_ = *login;
    }
}

IPCamObject::~IPCamObject() = default;

void IPCamObject::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamObject::Destroy(%u) ignored: the plug-in owns its cameras\n",
               flags);
}

bool IPCamObject::SetCallback(CDURerIObjectCallback* callback) {
    if (callback == nullptr) {
        return false;
    }
    hostCallback_.store(callback);
    return true;
}

}  // namespace korb
