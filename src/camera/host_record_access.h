#pragma once
// The host's command records are known by byte offsets only; these read and
// write their fields without assuming alignment.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korb {

inline uint32_t LoadHostWord(const void* record, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

inline void StoreHostWord(void* record, size_t offset, uint32_t value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(value));
}

inline void StoreHostPointer(void* record, const void* pointer) {
    std::memcpy(record, &pointer, sizeof(pointer));
}

}  // namespace korb
