#pragma once
// One PTZ action as the camera's PTZ part hands it to the controller.
#include <cstdint>

#include "lapi/lapi_request.h"

namespace korb {

struct DeviceRecord;

struct PtzActionRecord {
    int32_t action = -1;       // action number of the controller's map
    int32_t value = -1;        // speed, preset or patrol number; for moves it may ask for a stop
    int32_t secondValue = -1;  // a second parameter
    void* input = nullptr;     // command input record (the preset name of SetPTZPresets), or null
    uint32_t reserved1 = 0;
    DeviceRecord* device = nullptr;  // the camera: its channel number and its LoginInfo copy
    uint32_t reserved2 = 0;
    LapiRequest request;  // the request every exchange of the action runs on
};

}  // namespace korb
