#include "plugin_module.h"

namespace korb::host {

const char* const kExportNames[8] = {
    "DURerIConnect",  "DURerIDisconnect", "DURerISetInfo",  "ONVIFSetInfo",
    "CreateOnvifPtr", "DeleteOnvifPtr",   "ProfileEditDlg", "ReleaseDlgRes",
};

namespace {

template <class F>
bool Resolve(const PluginModule& module, const char* name, F* out, std::string* error) {
    void* symbol = module.Symbol(name);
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

std::unique_ptr<PluginModule> PluginModule::Adopt(void* handle, const std::string& path,
                                                  std::string* error) {
    std::unique_ptr<PluginModule> module(new PluginModule(handle, path));
    const PluginModule& m = *module;
    PluginExports& e = module->exports_;
    const bool ok = Resolve(m, kExportNames[0], &e.DURerIConnect, error) &&
                    Resolve(m, kExportNames[1], &e.DURerIDisconnect, error) &&
                    Resolve(m, kExportNames[2], &e.DURerISetInfo, error) &&
                    Resolve(m, kExportNames[3], &e.ONVIFSetInfo, error) &&
                    Resolve(m, kExportNames[4], &e.CreateOnvifPtr, error) &&
                    Resolve(m, kExportNames[5], &e.DeleteOnvifPtr, error) &&
                    Resolve(m, kExportNames[6], &e.ProfileEditDlg, error) &&
                    Resolve(m, kExportNames[7], &e.ReleaseDlgRes, error);
    if (!ok) {
        return nullptr;
    }
    return module;
}

}  // namespace korb::host
