#include <windows.h>

#include "platform/clock_system.h"

namespace korb {

uint64_t SystemTickMs() {
    return ::GetTickCount64();
}

}  // namespace korb
