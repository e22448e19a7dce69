// TEMPORARY, unit tests only: the dispatcher accessor until the real
// dispatcher lands in korb_core. Without an installed fake there is no
// dispatcher and every LAPI exchange fails. Weak, so the real definitions win
// wherever they are linked.
#include <atomic>

#include "lapi/lapi_interface.h"

namespace korb {
namespace {
std::atomic<LAPI_Interface*> g_dispatcher{nullptr};
}  // namespace

__attribute__((weak)) LAPI_Interface* GetLAPIInterface() {
    return g_dispatcher.load();
}

__attribute__((weak)) LAPI_Interface* SetLAPIInterface(LAPI_Interface* dispatcher) {
    return g_dispatcher.exchange(dispatcher);
}

}  // namespace korb
