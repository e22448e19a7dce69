#include "ptz/ipcam_ptz_api.h"

#include "device/device_record.h"
#include "device/login_text.h"
#include "lapi/lapi_interface.h"

namespace korb {

bool IIPCamPTZ_API::Run(PtzActionRecord* record) {
    record_ = record;
    bool outcome = false;
    if (PrepareAction(record, &outcome)) {
        SetCode(record);
        outcome = SendAction(record);
    }
    record_ = nullptr;
    return outcome;
}

bool PrepareDeviceRequest(PtzActionRecord* record, int32_t command, int32_t param1,
                          uintptr_t param2) {
    if (record == nullptr || record->device == nullptr) {
        return false;
    }
    const DeviceRecord& device = *record->device;
    // The channel name comes from the device record's own copy of the host's
    // text: the pointer inside the login copy belongs to the host.
    LoginInfo login = device.login;
    login.ChannelName = device.channelName;
    LapiRequest& request = record->request;
    request.ChannelName[0] = '\0';
    request.SetChannelName(nullptr);
    SetLoginInfo(&request, &login);
    request.SetCommand(command, param1, param2);
    return true;
}

bool ExecuteDeviceRequest(PtzActionRecord* record) {
    if (record == nullptr || record->device == nullptr) {
        return false;
    }
    LAPI_Interface* dispatcher = GetLAPIInterface();
    return dispatcher != nullptr && dispatcher->Execute(&record->request);
}

bool RunDeviceCommand(PtzActionRecord* record, int32_t command, int32_t param1, uintptr_t param2) {
    return PrepareDeviceRequest(record, command, param1, param2) && ExecuteDeviceRequest(record);
}

}  // namespace korb
