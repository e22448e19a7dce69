#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/codepage_utf8.h"

namespace korb {
namespace {

// The code page of a character-set name as iconv spells it: CP1252,
// WINDOWS-1252, ISO-8859-1, ASCII; 0 for a name without one.
UINT CodePageOf(const char* charset) {
    std::string n;
    for (const char* c = charset; *c != '\0'; ++c) {
        n.push_back(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c);
    }
    auto number_after = [&n](const std::string& prefix) -> UINT {
        if (n.compare(0, prefix.size(), prefix) != 0 || n.size() == prefix.size()) {
            return 0;
        }
        char* end = nullptr;
        unsigned long v = std::strtoul(n.c_str() + prefix.size(), &end, 10);
        return *end == '\0' && v > 0 && v < 65536 ? static_cast<UINT>(v) : 0;
    };
    if (n == "ASCII" || n == "US-ASCII" || n == "ANSI_X3.4-1968") {
        return 20127;
    }
    if (UINT iso = number_after("ISO-8859-")) {
        return iso <= 16 ? 28590 + iso : 0;
    }
    if (UINT cp = number_after("CP")) {
        return cp;
    }
    return number_after("WINDOWS-");
}

// Well-formed UTF-8 to a code page, one '?' for each character it lacks.
std::string Convert(const std::string& utf8, UINT code_page) {
    const std::string clean = Sanitise(utf8, false);
    if (clean.empty()) {
        return clean;
    }
    int wide_len =
        MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), nullptr, 0);
    if (wide_len <= 0) {
        return Sanitise(utf8, true);
    }
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, clean.data(), static_cast<int>(clean.size()), &wide[0],
                        wide_len);
    // No best-fit mappings: a character the code page lacks is '?', never
    // a look-alike.
    int out_len = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_len,
                                      nullptr, 0, "?", nullptr);
    if (out_len <= 0) {
        return Sanitise(utf8, true);
    }
    std::string out(static_cast<size_t>(out_len), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_len, &out[0], out_len,
                        "?", nullptr);
    return out;
}

}  // namespace

std::string Utf8ToCharset(const std::string& utf8, const char* charset) {
    if (charset == nullptr || *charset == '\0' || IsUtf8Name(charset)) {
        return Sanitise(utf8, false);
    }
    const UINT code_page = CodePageOf(charset);
    if (code_page == 0 || code_page == CP_UTF8 || !IsValidCodePage(code_page)) {
        return code_page == CP_UTF8 ? Sanitise(utf8, false) : Sanitise(utf8, true);
    }
    return Convert(utf8, code_page);
}

std::string Utf8ToAnsi(const std::string& utf8) {
    const UINT code_page = GetACP();
    return code_page == CP_UTF8 ? Sanitise(utf8, false) : Convert(utf8, code_page);
}

}  // namespace korb
