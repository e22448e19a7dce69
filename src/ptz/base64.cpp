#include "ptz/base64.h"

#include <cstdint>

namespace korb {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& text) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8 |
                               static_cast<uint8_t>(text[i + 2]);
        out += kBase64Alphabet[group >> 18 & 63];
        out += kBase64Alphabet[group >> 12 & 63];
        out += kBase64Alphabet[group >> 6 & 63];
        out += kBase64Alphabet[group & 63];
    }
    const size_t rest = text.size() - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << 16;
        if (rest == 2) {
            group |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8;
        }
        out += kBase64Alphabet[group >> 18 & 63];
        out += kBase64Alphabet[group >> 12 & 63];
        out += rest == 2 ? kBase64Alphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace korb
