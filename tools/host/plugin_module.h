#pragma once
// Loads a staged plug-in module the way the host does and looks up its eight
// exports by name, typed with the host's calling conventions.
#include <cstdint>
#include <memory>
#include <string>

#include "host_api/durer_interfaces.h"
#include "host_api/host_exports.h"
#include "host_api/host_records.h"

namespace korb::host {

// The eight names, in the order of PluginExports.
extern const char* const kExportNames[8];

struct PluginExports {
    DURerIConnectFn DURerIConnect = nullptr;
    DURerIDisconnectFn DURerIDisconnect = nullptr;
    DURerISetInfoFn DURerISetInfo = nullptr;
    ONVIFSetInfoFn ONVIFSetInfo = nullptr;
    CreateOnvifPtrFn CreateOnvifPtr = nullptr;
    DeleteOnvifPtrFn DeleteOnvifPtr = nullptr;
    ProfileEditDlgFn ProfileEditDlg = nullptr;
    ReleaseDlgResFn ReleaseDlgRes = nullptr;
};

struct LoadOptions {
    // Sets KORB_DEBUG=1 before the module is loaded, so that its debug lines
    // go to standard error (its sink reads the variable at first use).
    bool debugOutput = false;
};

class PluginModule {
public:
    // Null with the reason in *error when the file does not load or an
    // export is missing.
    static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error,
                                              const LoadOptions& options = {});
    ~PluginModule();  // unloads the module
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    const PluginExports& exports() const { return exports_; }
    const PluginExports* operator->() const { return &exports_; }
    // Any symbol of the module's dynamic table, or null.
    void* Symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    PluginModule(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    // The module of a loaded handle with its eight exports looked up through
    // Symbol; null with the missing name in *error (the handle is then
    // unloaded).
    static std::unique_ptr<PluginModule> Adopt(void* handle, const std::string& path,
                                               std::string* error);

    void* handle_;
    std::string path_;
    PluginExports exports_;
};

// The staged module below a preset's stage directory.
std::string StagedPluginPath(const std::string& stage_dir);

}  // namespace korb::host
