#pragma once
// The dispatcher and command interfaces of the LAPI core.
#include <cstdint>

#include "lapi/lapi_request.h"

namespace korb {

// Head of every LAPI result record (168 bytes): the recorder's JSON envelope.
struct LapiResponseInfo {
    char ResponseURL[128];  // first 64 characters at most
    int32_t ResponseCode;   // 0: the recorder carried out the request
    char ResponseString[32];
    int32_t StatusCode;  // the recorder's detailed status
};
static_assert(sizeof(LapiResponseInfo) == 168, "response head is 168 bytes");

class LAPI_Interface {
public:
    // Runs one command; true when it succeeded and the envelope reported success.
    virtual bool Execute(LapiRequest* request) = 0;  // 0

protected:
    ~LAPI_Interface() = default;
};

// The process-wide dispatcher. Tests may install another; null restores it.
LAPI_Interface* GetLAPIInterface();
LAPI_Interface* SetLAPIInterface(LAPI_Interface* dispatcher);

// A command object: stateless, one per table entry, owned by shared reference
// as its concrete class (no virtual destructor).
class LAPI_Command_Interface {
public:
    // Prepare, BuildRequest, then SendAndParse; not overridden.
    virtual bool Execute(LapiRequest* request);           // 0
    virtual bool Prepare(LapiRequest* request) = 0;       // 1
    virtual void BuildRequest(LapiRequest* request) = 0;  // 2
    virtual bool SendAndParse(LapiRequest* request) = 0;  // 3

protected:
    ~LAPI_Command_Interface() = default;
};

class LAPI_Command_Base : public LAPI_Command_Interface {
public:
    bool Prepare(LapiRequest*) override { return true; }
    void BuildRequest(LapiRequest*) override {}
    bool SendAndParse(LapiRequest*) override { return true; }

protected:
    ~LAPI_Command_Base() = default;
};

}  // namespace korb
