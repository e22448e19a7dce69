#include <windows.h>

#include <cstdlib>

#include "platform/text.h"
#include "platform/windows_error.h"
#include "plugin_module.h"

namespace korb::host {

const char* const kExportNames[8] = {
    "DURerIConnect",  "DURerIDisconnect", "DURerISetInfo",  "ONVIFSetInfo",
    "CreateOnvifPtr", "DeleteOnvifPtr",   "ProfileEditDlg", "ReleaseDlgRes",
};

namespace {

template <class F>
bool Resolve(HMODULE handle, const char* name, F* out, std::string* error) {
    FARPROC symbol = GetProcAddress(handle, name);
    if (symbol == nullptr) {
        if (error != nullptr) {
            *error = std::string("export missing: ") + name;
        }
        return false;
    }
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(symbol));
    return true;
}

}  // namespace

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
    std::unique_ptr<PluginModule> module(new PluginModule(handle, path));
    PluginExports& e = module->exports_;
    const bool ok = Resolve(handle, kExportNames[0], &e.DURerIConnect, error) &&
                    Resolve(handle, kExportNames[1], &e.DURerIDisconnect, error) &&
                    Resolve(handle, kExportNames[2], &e.DURerISetInfo, error) &&
                    Resolve(handle, kExportNames[3], &e.ONVIFSetInfo, error) &&
                    Resolve(handle, kExportNames[4], &e.CreateOnvifPtr, error) &&
                    Resolve(handle, kExportNames[5], &e.DeleteOnvifPtr, error) &&
                    Resolve(handle, kExportNames[6], &e.ProfileEditDlg, error) &&
                    Resolve(handle, kExportNames[7], &e.ReleaseDlgRes, error);
    if (!ok) {
        return nullptr;
    }
    return module;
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
