#include "device/mac_text.h"

#include <cstdio>
#include <cstring>

namespace korb {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ParseBareHex(const char* text, uint8_t bytes[6]) {
    for (int i = 0; i < 6; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = high < 0 ? -1 : HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

bool ParseMacText(const char* text, uint8_t out[6]) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    uint8_t bytes[6] = {};
    bool parsed = false;
    if (std::strchr(text, ':') != nullptr) {
        parsed = std::sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%*c", &bytes[0], &bytes[1],
                             &bytes[2], &bytes[3], &bytes[4], &bytes[5]) == 6;
    } else if (std::strchr(text, '-') != nullptr) {
        parsed = std::sscanf(text, "%hhx-%hhx-%hhx-%hhx-%hhx-%hhx%*c", &bytes[0], &bytes[1],
                             &bytes[2], &bytes[3], &bytes[4], &bytes[5]) == 6;
    } else {
        parsed = ParseBareHex(text, bytes);
    }
    if (parsed) {
        std::memcpy(out, bytes, sizeof(bytes));
    }
    return parsed;
}

}  // namespace korb
