#include <windows.h>

#include <iterator>
#include <string>

#include "platform/text.h"
#include "platform/windows_error.h"

namespace korb {

std::string WindowsErrorText(unsigned long code, const wchar_t* module) {
    DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE source = nullptr;
    if (module != nullptr) {
        source = GetModuleHandleW(module);
        if (source != nullptr) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
        }
    }
    wchar_t text[1024];
    DWORD n =
        FormatMessageW(flags, source, code, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) {
        --n;
    }
    if (n == 0) {
        return "error " + std::to_string(code);
    }
    return Narrow(std::wstring(text, n));
}

}  // namespace korb
