#pragma once
// The system's random source.
#include <cstddef>

namespace korb {

// Fills buffer from the kernel's random source; false when it cannot.
bool SystemRandomBytes(void* buffer, size_t length);

}  // namespace korb
