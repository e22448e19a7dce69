#pragma once
// Continuous moves: one PTZCtrl (433) exchange with a move code and the fixed
// speed, or with the class's stop code when the host's value asks for a stop.
#include <cstdint>

#include "lapi/commands/lapi_records.h"
#include "ptz/ipcam_ptz_api.h"

namespace korb {

// Which values ask a move to stop.
enum class StopWhen {
    kNotPositive,  // value <= 0: pan, tilt and the diagonals
    kZero,         // value == 0: zoom and focus
};

// The speed every move goes at; the host's value does not change it.
constexpr uint32_t kPtzMoveSpeed = 5;
// The code that stops pan, tilt and zoom-in.
constexpr uint32_t kPtzStopAll = 2305;

class PTZMoveBase : public IIPCamPTZ_API {
public:
    // Clears the PTZCtrl input; a stop request ends the action with the stop's
    // result, otherwise the speed is set and the action continues.
    bool PrepareAction(PtzActionRecord* record, bool* outcome) override;  // 1
    // Sends PTZCtrl with the move code SetCode put in.
    bool SendAction(PtzActionRecord* record) override;  // 3
    // When the value asks for a stop: sends the stop code with zero speeds,
    // stores the result in *outcome and returns true. Otherwise sends nothing.
    virtual bool HandleStop(PtzActionRecord* record, bool* outcome);  // 4
    virtual void SetSpeed(PtzActionRecord* record);                   // 5

protected:
    PTZMoveBase(uint32_t stop_code, StopWhen stop_when)
        : stopCode_(stop_code), stopWhen_(stop_when) {}
    ~PTZMoveBase() = default;

    bool AsksForStop(int32_t value) const;
    // PTZCtrl with the camera's channel and the input as it stands.
    bool SendControl(PtzActionRecord* record);

    PTZCtrlInput input_ = {};

private:
    const uint32_t stopCode_;
    const StopWhen stopWhen_;
};

// A move with its code, stop code and stop rule.
template <uint32_t kMove, uint32_t kStop, StopWhen kWhen>
class PTZContinuousMove : public PTZMoveBase {
public:
    static constexpr uint32_t kMoveCode = kMove;

    void SetCode(PtzActionRecord*) override { input_.PTZCmd = kMove; }

protected:
    PTZContinuousMove() : PTZMoveBase(kStop, kWhen) {}
    ~PTZContinuousMove() = default;
};

class PTZup final : public PTZContinuousMove<1026, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZdown final : public PTZContinuousMove<1028, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZleft final : public PTZContinuousMove<1284, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZright final : public PTZContinuousMove<1282, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZdownleft final : public PTZContinuousMove<1796, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZdownright final : public PTZContinuousMove<2052, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZupleft final : public PTZContinuousMove<1794, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZupright final : public PTZContinuousMove<2050, kPtzStopAll, StopWhen::kNotPositive> {};
class PTZzoomIn final : public PTZContinuousMove<770, kPtzStopAll, StopWhen::kZero> {};
class PTZzoomOut final : public PTZContinuousMove<772, 771, StopWhen::kZero> {};
class PTZfocusIn final : public PTZContinuousMove<514, 513, StopWhen::kZero> {};
class PTZfocusOut final : public PTZContinuousMove<516, 515, StopWhen::kZero> {};

// Only a stop: value 0 sends 515; any other value sends nothing and fails.
class PTZfocusStop final : public PTZMoveBase {
public:
    PTZfocusStop() : PTZMoveBase(515, StopWhen::kZero) {}
    void SetCode(PtzActionRecord*) override {}
    bool SendAction(PtzActionRecord* record) override;
};

}  // namespace korb
