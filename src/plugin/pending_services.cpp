// TEMPORARY, module only: stand-in for the dispatcher accessor
// until its real definition lands in korb_core. Every one is weak, so
// a real definition linked into the module replaces it; this file goes as
// soon as it is there. The dispatcher is absent (every LAPI exchange fails).
#include "lapi/lapi_interface.h"

#define KORB_PENDING __attribute__((weak))

namespace korb {

KORB_PENDING LAPI_Interface* GetLAPIInterface() {
    return nullptr;
}

KORB_PENDING LAPI_Interface* SetLAPIInterface(LAPI_Interface*) {
    return nullptr;
}

}  // namespace korb
