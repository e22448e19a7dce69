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

bool PluginModule::ResolveExports(std::string* error) {
    PluginExports& e = exports_;
    return Resolve(*this, kExportNames[0], &e.DURerIConnect, error) &&
           Resolve(*this, kExportNames[1], &e.DURerIDisconnect, error) &&
           Resolve(*this, kExportNames[2], &e.DURerISetInfo, error) &&
           Resolve(*this, kExportNames[3], &e.ONVIFSetInfo, error) &&
           Resolve(*this, kExportNames[4], &e.CreateOnvifPtr, error) &&
           Resolve(*this, kExportNames[5], &e.DeleteOnvifPtr, error) &&
           Resolve(*this, kExportNames[6], &e.ProfileEditDlg, error) &&
           Resolve(*this, kExportNames[7], &e.ReleaseDlgRes, error);
}

}  // namespace korb::host
