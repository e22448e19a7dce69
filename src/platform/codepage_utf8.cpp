#include "platform/codepage_utf8.h"

#include <cstdint>

namespace korb {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool IsUtf8Name(const char* charset) {
    std::string upper;
    for (const char* c = charset; *c != '\0'; ++c) {
        upper.push_back(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c);
    }
    return upper == "UTF-8" || upper == "UTF8";
}

// Keeps well-formed sequences, replaces every other byte with '?'. With
// ascii_only, characters past ASCII become one '?' each as well.
std::string Sanitise(const std::string& utf8, bool ascii_only) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        size_t len = Utf8SequenceLength(utf8, i);
        if (len == 0) {
            out.push_back('?');
            ++i;
        } else if (len > 1 && ascii_only) {
            out.push_back('?');
            i += len;
        } else {
            out.append(utf8, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace korb
