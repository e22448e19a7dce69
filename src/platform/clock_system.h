#pragma once
// The system's own monotonic millisecond tick, one definition per system
// (clock_linux.cpp, clock_win.cpp); GetTickCount64 adds the test clocks.
#include <cstdint>

namespace korb {

uint64_t SystemTickMs();

}  // namespace korb
