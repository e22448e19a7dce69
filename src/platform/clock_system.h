#pragma once
// The system's own monotonic millisecond tick and the mapping of a test tick
// file, one definition per system (clock_linux.cpp, clock_win.cpp);
// GetTickCount64 adds the test clocks.
#include <cstdint>

namespace korb {

uint64_t SystemTickMs();

// The first 64-bit word of the file at path, mapped read-only for the life of
// the process (ticks are read up to the last destructor of the module); null
// when the file cannot be mapped.
const uint64_t* MapTickFile(const char* path);

}  // namespace korb
