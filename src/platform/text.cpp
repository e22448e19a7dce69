#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace korb {
namespace {

// Wide text is UTF-32 where wchar_t has 32 bits (Linux) and UTF-16 where it
// has 16 (Windows): characters past U+FFFF take a surrogate pair there.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

void PushCodePoint(std::wstring* out, uint32_t cp) {
    if (kWideIsUtf16 && cp > 0xFFFF) {
        cp -= 0x10000;
        out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<wchar_t>(cp));
    }
}

}  // namespace

size_t CopyTerminatedMax(char* dst, size_t size, const char* src, size_t max_chars) {
    if (dst == nullptr || size == 0) {
        return 0;
    }
    size_t n = 0;
    if (src != nullptr) {
        size_t limit = size - 1 < max_chars ? size - 1 : max_chars;
        while (n < limit && src[n] != '\0') {
            ++n;
        }
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
    return n;
}

size_t CopyTerminated(char* dst, size_t size, const char* src) {
    return CopyTerminatedMax(dst, size, src, size);
}

std::string FieldText(const char* field, size_t size) {
    if (field == nullptr) {
        return std::string();
    }
    return std::string(field, strnlen(field, size));
}

std::string LowercaseHex(const void* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[i * 2] = kHex[in[i] >> 4];
        out[i * 2 + 1] = kHex[in[i] & 0x0F];
    }
    return out;
}

std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = 0;
        uint32_t min = 0;
        size_t len = 1;
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        bool ok = i + len <= utf8.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms (an encoded NUL among them), surrogates and values
        // past U+10FFFF are not characters.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        PushCodePoint(&out, cp);
        i += len;
    }
    return out;
}

std::string Narrow(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // wchar_t is a signed 32-bit type on Linux: a negative one is no code point.
        uint32_t cp = static_cast<uint32_t>(static_cast<int32_t>(wide[i]));
        if (kWideIsUtf16) {
            cp &= 0xFFFF;
            const uint32_t next =
                i + 1 < wide.size() ? static_cast<uint32_t>(wide[i + 1]) & 0xFFFF : 0;
            if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace korb
