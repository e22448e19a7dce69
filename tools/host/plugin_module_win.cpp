#include <windows.h>

#include <cstdlib>

#include "platform/text.h"
#include "platform/windows_error.h"
#include "plugin_module.h"

namespace korb::host {

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error,
                                                 const LoadOptions& options) {
    if (options.debugOutput) {
        _putenv_s("KORB_DEBUG", "1");
    }
    // A missing file or dependency is an answer, never a dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE handle = LoadLibraryW(Widen(path).c_str());
    const DWORD code = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = WindowsErrorText(code);
        }
        return nullptr;
    }
    return Adopt(handle, path, error);
}

PluginModule::~PluginModule() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

void* PluginModule::Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The stage's Linux path as Wine's Z: drive shows it, or a Windows path.
std::string StagedPluginPath(const std::string& stage_dir) {
    std::string dir = stage_dir;
    if (!dir.empty() && dir[0] == '/') {
        dir = "Z:" + dir;
    }
    for (char& c : dir) {
        c = c == '/' ? '\\' : c;
    }
    return dir + "\\plugins\\KORB.dll";
}

}  // namespace korb::host
