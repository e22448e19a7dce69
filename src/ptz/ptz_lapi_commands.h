#pragma once
// Presets, home, focus mode and patrols: actions that run LAPI commands on
// the record's own request.
#include <cstdint>

#include "ptz/ipcam_ptz_api.h"

namespace korb {

// A command object whose whole work is in SendAction.
class PTZRequestCommand : public IIPCamPTZ_API {
public:
    bool PrepareAction(PtzActionRecord* record, bool* outcome) override;
    void SetCode(PtzActionRecord*) override {}

protected:
    ~PTZRequestCommand() = default;
};

// SetPTZPresets (436): Param1 = value, Param2 = input (the preset name).
class PTZpresetSet final : public PTZRequestCommand {
public:
    bool PrepareAction(PtzActionRecord* record, bool* outcome) override;
    bool SendAction(PtzActionRecord* record) override;
};

// GotoPTZPresets (438): Param1 = value.
class PTZpresetGo final : public PTZRequestCommand {
public:
    bool PrepareAction(PtzActionRecord* record, bool* outcome) override;
    bool SendAction(PtzActionRecord* record) override;
};

// Nothing to send; the action succeeds.
class PTZhome final : public PTZRequestCommand {
public:
    bool SendAction(PtzActionRecord*) override { return true; }
};

// PTZGetFocusInfo (418), then PTZSetFocusInfo (419) with the mode replaced
// and the scene kept. Param1 of both is the record's second value.
class PTZFocusMode : public PTZRequestCommand {
public:
    bool SendAction(PtzActionRecord* record) override;
    int32_t mode() const { return mode_; }

protected:
    explicit PTZFocusMode(int32_t mode) : mode_(mode) {}
    ~PTZFocusMode() = default;

private:
    const int32_t mode_;
};

constexpr int32_t kFocusModeAuto = 0;
constexpr int32_t kFocusModeManual = 1;

class PTZAutoFocusOn final : public PTZFocusMode {
public:
    PTZAutoFocusOn() : PTZFocusMode(kFocusModeAuto) {}
};

class PTZAutoFocusOff final : public PTZFocusMode {
public:
    PTZAutoFocusOff() : PTZFocusMode(kFocusModeManual) {}
};

// One instance per action 40 to 45: runs the LAPI command of the same number
// (PatrolStart, PatrolStop, RecordPatrolStart, RecordPatrolStop) with
// Param1 = value.
class Patrol final : public PTZRequestCommand {
public:
    explicit Patrol(int32_t command) : command_(command) {}
    bool SendAction(PtzActionRecord* record) override;
    int32_t command() const { return command_; }

private:
    const int32_t command_;
};

}  // namespace korb
