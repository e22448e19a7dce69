#include <windows.h>

#include <bcrypt.h>

#include <cstdint>

#include "platform/random.h"

namespace korb {

bool SystemRandomBytes(void* buffer, size_t length) {
    if (length == 0) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ULONG chunk = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        out += chunk;
        length -= chunk;
    }
    return true;
}

}  // namespace korb
