#pragma once
// Module names and paths. On Linux, Windows module names ("X.dll") map to
// "X.so" and paths use '/' where Windows uses a backslash; on Windows both
// stay as they are.
#include <memory>
#include <string>

namespace korb {

// '/' on Linux, the backslash on Windows.
extern const char kPathSeparator;

// "X.dll" -> "X.so" on Linux; any other name (and every name on Windows) is
// returned unchanged.
std::string MapModuleName(const std::string& windows_name);

// Full path of the plug-in module itself (dladdr, GetModuleHandleEx on one of
// its functions), UTF-8.
std::string OwnModulePath();
// Full path of the host executable (/proc/self/exe, GetModuleFileName).
std::string HostExecutablePath();
// Path of a module loaded in the process whose file name is the mapped name
// (dl_iterate_phdr, GetModuleHandle); empty when none is loaded.
std::string FindLoadedModule(const std::string& windows_name);
// The text up to (not including) its last separator; unchanged without one.
std::string CutAtLastSeparator(const std::string& path);

// A dynamically loaded library, unloaded when destroyed.
class DynamicLibrary {
public:
    // Loads the file at path (after mapping a ".dll" ending); null and the
    // loader's message in *error on failure.
    static std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::string* error);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* Symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace korb
