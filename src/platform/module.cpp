#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace korb {

const char kPathSeparator = '/';

namespace {

constexpr char kWindowsModuleEnding[] = ".dll";
constexpr char kModuleEnding[] = ".so";

std::string BaseName(const std::string& path) {
    size_t cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Windows module paths are always full paths; a loader name relative to the
// working folder ("./KORB.so") is completed the same way.
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == kPathSeparator) {
        return path;
    }
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

struct ModuleSearch {
    std::string wanted;
    std::string found;
};

int MatchLoadedObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    // The main program is listed with an empty name.
    std::string path = (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                           ? std::string(info->dlpi_name)
                           : HostExecutablePath();
    if (!path.empty() && BaseName(path) == search->wanted) {
        search->found = Absolute(path);
        return 1;  // stops the iteration
    }
    return 0;
}

}  // namespace

std::string MapModuleName(const std::string& windows_name) {
    const size_t ending = sizeof(kWindowsModuleEnding) - 1;
    if (windows_name.size() < ending) {
        return windows_name;
    }
    size_t at = windows_name.size() - ending;
    if (strcasecmp(windows_name.c_str() + at, kWindowsModuleEnding) != 0) {
        return windows_name;
    }
    return windows_name.substr(0, at) + kModuleEnding;
}

std::string OwnModulePath() {
    Dl_info info{};
    link_map* map = nullptr;
    // Any function of this file lives in the module that holds the plug-in.
    void* address = reinterpret_cast<void*>(&OwnModulePath);
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return HostExecutablePath();
    }
    // The main program's link map has an empty name, and the name dladdr
    // reports for it is only argv[0].
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
        return HostExecutablePath();
    }
    return Absolute(map->l_name);
}

std::string HostExecutablePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        if (buf.size() >= (1u << 16)) {
            return std::string();
        }
        buf.resize(buf.size() * 2);
    }
}

std::string FindLoadedModule(const std::string& windows_name) {
    ModuleSearch search;
    search.wanted = MapModuleName(windows_name);
    if (search.wanted.empty()) {
        return std::string();
    }
    dl_iterate_phdr(&MatchLoadedObject, &search);
    return search.found;
}

std::string CutAtLastSeparator(const std::string& path) {
    size_t cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(0, cut);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, std::string* error) {
    std::string mapped = MapModuleName(path);
    dlerror();  // clears an older message
    void* handle = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* message = dlerror();
            *error = message != nullptr ? message : "cannot load " + mapped;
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
        dlclose(handle_);
    }
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, name);
}

}  // namespace korb
