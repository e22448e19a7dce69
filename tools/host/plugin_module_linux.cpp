#include "plugin_module.h"

#include <dlfcn.h>

#include <cstdlib>

namespace korb::host {

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error,
                                                 const LoadOptions& options) {
    if (options.debugOutput) {
        setenv("KORB_DEBUG", "1", 1);
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* message = dlerror();
            *error = message != nullptr ? message : "dlopen failed";
        }
        return nullptr;
    }
    return Adopt(handle, path, error);
}

PluginModule::~PluginModule() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void* PluginModule::Symbol(const char* name) const {
    return dlsym(handle_, name);
}

std::string StagedPluginPath(const std::string& stage_dir) {
    return stage_dir + "/plugins/KORB.so";
}

}  // namespace korb::host
