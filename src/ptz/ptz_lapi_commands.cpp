#include "ptz/ptz_lapi_commands.h"

#include "lapi/commands/lapi_records.h"

namespace korb {

bool PTZRequestCommand::PrepareAction(PtzActionRecord*, bool*) {
    return true;
}

bool PTZpresetSet::PrepareAction(PtzActionRecord* record, bool*) {
    // A record without a camera continues and fails in SendAction.
    PrepareDeviceRequest(record, kLapiSetPTZPresets, record != nullptr ? record->value : 0,
                         record != nullptr ? reinterpret_cast<uintptr_t>(record->input) : 0);
    return true;
}

bool PTZpresetSet::SendAction(PtzActionRecord* record) {
    return ExecuteDeviceRequest(record);
}

bool PTZpresetGo::PrepareAction(PtzActionRecord* record, bool*) {
    PrepareDeviceRequest(record, kLapiGotoPTZPresets, record != nullptr ? record->value : 0, 0);
    return true;
}

bool PTZpresetGo::SendAction(PtzActionRecord* record) {
    return ExecuteDeviceRequest(record);
}

bool PTZFocusMode::SendAction(PtzActionRecord* record) {
    if (record == nullptr ||
        !RunDeviceCommand(record, kLapiPTZGetFocusInfo, record->secondValue, 0)) {
        return false;
    }
    const auto* current = record->request.ResultAs<PTZGetFocusInfoResult>();
    if (current == nullptr) {
        return false;
    }
    // A copy: the next exchange on the same request may replace its result.
    FocusInfo focus = current->Focus;
    focus.Mode = mode_;
    return RunDeviceCommand(record, kLapiPTZSetFocusInfo, record->secondValue,
                            reinterpret_cast<uintptr_t>(&focus));
}

bool Patrol::SendAction(PtzActionRecord* record) {
    return record != nullptr && RunDeviceCommand(record, command_, record->value, 0);
}

}  // namespace korb
