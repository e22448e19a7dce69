#include <windows.h>
// The name of the plug-in's own function, not the system's macro.
#undef WritePrivateProfileString

#include <vector>

#include "platform/ini_file.h"
#include "platform/ini_file_rules.h"
#include "platform/text.h"

namespace korb {

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
    std::string section_name;
    std::string key_name;
    if (!UsableProfileEntry(section, key, value, path, &section_name, &key_name)) {
        return false;
    }
    return WritePrivateProfileStringW(Widen(section_name).c_str(), Widen(key_name).c_str(),
                                      Widen(value).c_str(), Widen(path).c_str()) != FALSE;
}

bool ReadPrivateProfileString(const std::string& section, const std::string& key,
                              const std::string& path, std::string* value) {
    const std::wstring wide_path = Widen(path);
    if (GetFileAttributesW(wide_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // A default that no value can be tells an absent key from an empty one.
    static const wchar_t kAbsent[] = L"\x1F\x1E";
    std::vector<wchar_t> buf(1024);
    for (;;) {
        DWORD n = GetPrivateProfileStringW(Widen(TrimBlanks(section)).c_str(),
                                           Widen(TrimBlanks(key)).c_str(), kAbsent, buf.data(),
                                           static_cast<DWORD>(buf.size()), wide_path.c_str());
        if (n + 1 >= buf.size() && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        std::wstring text(buf.data(), n);
        if (text == kAbsent) {
            return false;
        }
        if (value != nullptr) {
            *value = Narrow(text);
        }
        return true;
    }
}

}  // namespace korb
