#pragma once
// Record status, record schedule and smart working status: 421, 439 to 442.
#include "lapi/lapi_interface.h"

namespace korb {

class GetRecordStatus final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: channel, 0 stands for 1.
class GetRecordSchedule final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: channel, 0 stands for 1; Param2: address of a RecordSchedule.
class SetRecordSchedule final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: channel, 0 stands for 1.
class GetSmartWorkingStatus final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1: channel, 0 stands for 1; Param2: address of a SmartWorkingStatus.
class SetSmartWorkingStatus final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

}  // namespace korb
