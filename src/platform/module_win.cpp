#include <windows.h>

#include <vector>

#include "platform/module.h"
#include "platform/text.h"
#include "platform/windows_error.h"

namespace korb {

const char kPathSeparator = '\\';

namespace {

// The full path of a loaded module (null: the executable), UTF-8; the
// buffer grows past MAX_PATH for long paths.
std::string ModuleFileName(HMODULE module) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return std::string();
        }
        if (n < buf.size()) {
            return Narrow(std::wstring(buf.data(), n));
        }
        if (buf.size() >= 32768) {
            return std::string();
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string MapModuleName(const std::string& windows_name) {
    return windows_name;
}

std::string OwnModulePath() {
    HMODULE module = nullptr;
    // Any function of this file lives in the module that holds the plug-in.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnModulePath), &module)) {
        return HostExecutablePath();
    }
    return ModuleFileName(module);
}

std::string HostExecutablePath() {
    return ModuleFileName(nullptr);
}

std::string FindLoadedModule(const std::string& windows_name) {
    if (windows_name.empty()) {
        return std::string();
    }
    HMODULE module = GetModuleHandleW(Widen(windows_name).c_str());
    return module != nullptr ? ModuleFileName(module) : std::string();
}

std::string CutAtLastSeparator(const std::string& path) {
    size_t cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(0, cut);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, std::string* error) {
    // A missing file or dependency is an answer here, never a dialog box.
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
    if (error != nullptr) {
        error->clear();
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace korb
