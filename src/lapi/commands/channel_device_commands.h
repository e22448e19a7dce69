#pragma once
// Channel list and device information: 407, 405, 408, 409, 410.
#include "lapi/lapi_interface.h"

namespace korb {

class GetChannelDetailInfos final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetNetworkInterfaces final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetSystemDeviceInfo final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetDeviceInfo final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetDeviceInfos final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

}  // namespace korb
