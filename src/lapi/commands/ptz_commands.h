#pragma once
// PTZ moves, presets, patrols and focus: 420, 49, 433 to 438, 40 to 45,
// 418, 419. Presets, patrols and focus use the request's Channel; PTZCtrl and
// GetPTZCapabilities take the channel from Param1.
#include "lapi/lapi_interface.h"

namespace korb {

class GetPTZCapabilities final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetPTZPresets final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: preset ID (0 addresses preset 1); Param2: 0 or the address of the
// preset name (narrow text).
class SetPTZPresets final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: preset ID (0 addresses preset 1).
class DeletePTZPresets final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: preset ID (0 addresses preset 1).
class GotoPTZPresets final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: channel; Param2: address of a PTZCtrlInput.
class PTZCtrl final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: patrol number, 1-based. The URL depends on the recorder's list of
// recorded patrols, read on a copy of the request.
class PatrolStart final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class PatrolStop final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: patrol number, 1-based. Start and stop send the same request.
class RecordPatrolStart final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class RecordPatrolStop final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class PTZGetFocusInfo final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param2: address of a FocusInfo.
class PTZSetFocusInfo final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

}  // namespace korb
