#include "plugin/korb_imp.h"

#include <string>

#include "camera/ipcam_object.h"
#include "device/device_manager.h"
#include "device/login_text.h"
#include "host_api/host_commands.h"
#include "http/exchange_budget.h"
#include "lapi/lapi_interface.h"
#include "platform/debug.h"
#include "plugin/onvif_set_info_main.h"
#include "stream/rtsp_loader.h"

namespace korb {
namespace {

// Every ConnectCallback goes through here, so that the host hears of each
// DURerIConnect exactly once.
void Report(CDURerIConnectCallback* callback, bool* reported, int32_t status, int32_t reason,
            IDURerIObject* object, CamInfo* cam_info) {
    *reported = true;
    if (callback != nullptr) {
        callback->ConnectCallback(status, reason, object, cam_info);
    }
}

}  // namespace

int32_t KORB_Imp::Connect(const LoginInfo* login, CDURerIConnectCallback* callback,
                          IDURerIObject** object_out) {
    bool reported = false;
    try {
        return ConnectSteps(login, callback, object_out, &reported);
    } catch (...) {
        DebugPrint(L"[DX-KORB] DURerIConnect: login failed unexpectedly\n");
        if (!reported) {
            Report(callback, &reported, 1, kConnectFailReason, nullptr, nullptr);
        }
        return -1;
    }
}

int32_t KORB_Imp::ConnectSteps(const LoginInfo* login, CDURerIConnectCallback* callback,
                               IDURerIObject** object_out, bool* reported) {
    if (login == nullptr) {
        DebugPrint(L"[DX-KORB] DURerIConnect: no login record\n");
        Report(callback, reported, 1, kConnectFailReason, nullptr, nullptr);
        return -1;
    }

    // However the recorder misbehaves, the login ends within its bound: once
    // one exchange has run out of time, the rest are not sent.
    LoginExchangeBudget budget(LoginAddress(*login), login->port, loginBoundMs_);
    int32_t status_code = 0;
    const ChannelList list = manager_->LoginCheck(login, &status_code);
    if (list == nullptr || status_code != 0) {
        const bool refused =
            status_code == kStatusLoginRefused50801 || status_code == kStatusLoginRefused50808;
        Report(callback, reported, refused ? 2 : 1, kConnectFailReason, nullptr, nullptr);
        return -1;
    }

    const int32_t index = manager_->AddDevice(login);
    if (index == -1) {
        Report(callback, reported, 1, kConnectFailReason, nullptr, nullptr);
        return -1;
    }

    DeviceRecord* record = manager_->GetDeviceRecord(index);
    CamInfo cam_info{};
    manager_->BuildCamInfo(record, &cam_info, list);
    manager_->FillCamInfoExtra(record, &cam_info, login);
    if (record != nullptr) {
        record->camInfo = cam_info;
    }

    IDURerIObject* object = manager_->GetDeviceObject(index);
    if (object_out != nullptr) {
        *object_out = object;
    }
    const std::string address = LoginAddress(*login);
    if (object != nullptr) {
        DebugPrint(L"[DX-KORB] Login OK. IP=%S, Index=%d\n", address.c_str(), index);
        Report(callback, reported, 0, 0, object, &cam_info);
    } else {
        DebugPrint(L"[DX-KORB] ObjInfo is NULL. IP=%S, Index=%d\n", address.c_str(), index);
        Report(callback, reported, 1, kConnectFailReason, nullptr, nullptr);
    }
    return index;
}

void KORB_Imp::Disconnect(int32_t index) {
    DebugPrint(L"[DX-KORB] DURerIDisconnect: %d\n", index);
    manager_->RemoveDevice(index);
}

int32_t KORB_Imp::SetInfo(int32_t command, void* data) {
    DebugPrint(L"[DX-KORB] DURerISetInfo nIndex = %d\n", command);
    if (data == nullptr) {
        return -1;
    }
    if (command == IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO) {
        DebugPrint(L"[DX-KORB] IPCamSetInfo: IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO\n");
        OnvifSetInfoMain query;
        return query.GetProfileAndImage(IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO,
                                        static_cast<ProfileQueryParam*>(data))
                   ? 1
                   : 0;
    }
    DebugPrint(L"[DX-KORB] IPCamSetInfo:%d Command incomplete\n", command);
    return 0;
}

int32_t KORB_Imp::ONVIFSetInfo(int32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                               uintptr_t d) {
    DebugPrint(L"[DX-KORB] ONVIFSetInfo cmdID = %d\n", command);
    if (command == ONVIF_GET_PROFILE_IMAGE_INFO) {
        DebugPrint(L"[DX-KORB] ONVIFSetInfo: ONVIF_GET_PROFILE_IMAGE_INFO");
        if (a == 0) {
            return 0;
        }
        ProfileQueryParam param = MakeProfileQueryParam(a, b, c, d);
        OnvifSetInfoMain query;
        return query.GetProfileAndImage(IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO, &param) ? 1 : 0;
    }
    DebugPrint(L"[DX-KORB] ONVIFSetInfo: Default %d, function incomplete.\n", command);
    return 0;
}

bool KORB_Imp::Reserved4(int32_t a, int32_t b) {
    (void)a, (void)b;
    return false;
}

namespace {

// The process-wide objects the cameras use up to their end (the dispatcher
// their threads may still run commands on, the loader that takes their
// library objects back) are built before the manager, so that they are
// destroyed after it.
IRTSP_Loader* BuildWhatCamerasOutlive() {
    GetLAPIInterface();
    return GetRTSPLoader();
}

// In this order: the factory outlives the manager, which destroys its cameras
// through it, and the manager outlives the facade.
IPCamObjectFactory g_cameraFactory(BuildWhatCamerasOutlive());
DeviceManager g_deviceManager(&g_cameraFactory);
KORB_Imp g_korb(&g_deviceManager);
}  // namespace

KORB_Interface* GetKORBInterface() {
    return &g_korb;
}

DeviceManager* GetDeviceManager() {
    return &g_deviceManager;
}

}  // namespace korb
