#include "ptz/ptz_move_commands.h"

#include "device/device_record.h"

namespace korb {

bool PTZMoveBase::PrepareAction(PtzActionRecord* record, bool* outcome) {
    input_ = PTZCtrlInput{};
    record_ = record;
    if (HandleStop(record, outcome)) {
        return false;
    }
    SetSpeed(record);
    return true;
}

bool PTZMoveBase::SendAction(PtzActionRecord* record) {
    return SendControl(record);
}

bool PTZMoveBase::HandleStop(PtzActionRecord* record, bool* outcome) {
    if (record == nullptr || !AsksForStop(record->value)) {
        return false;
    }
    input_.PTZCmd = stopCode_;
    *outcome = SendControl(record);
    return true;
}

void PTZMoveBase::SetSpeed(PtzActionRecord*) {
    input_.Para1 = kPtzMoveSpeed;
    input_.Para2 = kPtzMoveSpeed;
    input_.Para3 = 0;
}

bool PTZMoveBase::AsksForStop(int32_t value) const {
    return stopWhen_ == StopWhen::kNotPositive ? value <= 0 : value == 0;
}

bool PTZMoveBase::SendControl(PtzActionRecord* record) {
    if (record == nullptr || record->device == nullptr) {
        return false;
    }
    return RunDeviceCommand(record, kLapiPTZCtrl, record->device->channel,
                            reinterpret_cast<uintptr_t>(&input_));
}

bool PTZfocusStop::SendAction(PtzActionRecord* record) {
    bool outcome = false;
    return HandleStop(record, &outcome) && outcome;
}

}  // namespace korb
