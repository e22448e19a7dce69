#pragma once
// The interface of the PTZ command objects. One object per action number
// serves every camera; it keeps the record of the call in progress, so the
// controller runs one action at a time.
#include <cstdint>

#include "ptz/ptz_action_record.h"

namespace korb {

// The LAPI commands the PTZ objects send.
constexpr int32_t kLapiGetPTZPresets = 49;
constexpr int32_t kLapiPTZGetFocusInfo = 418;
constexpr int32_t kLapiPTZSetFocusInfo = 419;
constexpr int32_t kLapiPTZCtrl = 433;
constexpr int32_t kLapiSetPTZPresets = 436;
constexpr int32_t kLapiGotoPTZPresets = 438;

class IIPCamPTZ_API {
public:
    // PrepareAction; when the action continues, SetCode and then SendAction.
    virtual bool Run(PtzActionRecord* record);  // 0
    // True when the action continues; otherwise *outcome is the result of
    // what it already sent.
    virtual bool PrepareAction(PtzActionRecord* record, bool* outcome) = 0;  // 1
    virtual void SetCode(PtzActionRecord* record) = 0;                       // 2
    virtual bool SendAction(PtzActionRecord* record) = 0;                    // 3

protected:
    ~IIPCamPTZ_API() = default;

    PtzActionRecord* record_ = nullptr;  // the call in progress, null between calls
};

// Fills the record's request with the camera's login (address, credentials,
// port, channel name) and the command with its parameters. False when the
// record has no camera.
bool PrepareDeviceRequest(PtzActionRecord* record, int32_t command, int32_t param1,
                          uintptr_t param2);
// Runs the record's request through the dispatcher.
bool ExecuteDeviceRequest(PtzActionRecord* record);
// Both of the above.
bool RunDeviceCommand(PtzActionRecord* record, int32_t command, int32_t param1, uintptr_t param2);

}  // namespace korb
