#include "plugin_module.h"

#include <dlfcn.h>

#include <cstdlib>

namespace korb::host {

const char* const kExportNames[8] = {
    "DURerIConnect",  "DURerIDisconnect", "DURerISetInfo",  "ONVIFSetInfo",
    "CreateOnvifPtr", "DeleteOnvifPtr",   "ProfileEditDlg", "ReleaseDlgRes",
};

namespace {

template <class F>
bool Resolve(void* handle, const char* name, F* out, std::string* error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        if (error != nullptr) {
            *error = std::string("export missing: ") + name;
        }
        return false;
    }
    *out = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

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
