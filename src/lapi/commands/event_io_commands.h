#pragma once
// Event subscription and long polling, alarm inputs and outputs: 403, 404,
// 424 to 426, 429, 431, 432.
#include "lapi/lapi_interface.h"

namespace korb {

// Param2: address of a SubscriptionInfo (TerminationTime is the duration).
class EventSubscriptionContinuous final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param2: address of a SubscriptionInfo; its Reference and CurrentTime are
// emptied before the request goes out.
class EventLongPolling final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Builds its URL only (Param1: channel); sends nothing.
class AlarmMotionDetection final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
};

class IOInputBasicInfos final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Builds its URL only (Param1: input ID); sends nothing.
class IOInputBasicLinkageActions_Get final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
};

class IOOutputBasicInfos final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param2: address of a ManualAlarmInput.
class IOOutputManualAlarm final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class IOOutputAlarmStatus final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

}  // namespace korb
