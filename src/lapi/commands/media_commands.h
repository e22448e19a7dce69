#pragma once
// Video streams, capabilities, live stream URL and image settings: 411 to 417.
#include "lapi/lapi_interface.h"

namespace korb {

class GetVideoStreamInfoList final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param2: address of a GetVideoStreamInfoListResult.
class SetVideoStreamInfoList final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetVideoCapabilities final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetAudioCapabilities final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param1 2: Param2 points to two bytes, channel and stream; otherwise the
// request's Channel and Stream are used.
class GetLiveStreamURL final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

class GetImageEnhance final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

// Param2: address of a GetImageEnhanceResult.
class SetImageEnhance final : public LAPI_Command_Base {
public:
    void BuildRequest(LapiRequest* request) override;
    bool SendAndParse(LapiRequest* request) override;
};

}  // namespace korb
