#pragma once
// One korb-host run against the plug-in: the loaded module, the login of one
// camera and its logout. Everything it reports goes back as a sentence fit
// for the user.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"
#include "login_diagnosis.h"
#include "plugin_lines.h"
#include "plugin_module.h"
#include "stream_observer.h"

namespace korb::cli {

// ../plugins/KORB.so beside the running program.
std::string DefaultPluginPath();

// The RTSP client library where the plug-in looks for it: DrexaCodecLib/
// beside the folder that holds the plug-in.
std::string RtspLibraryPathFor(const std::string& plugin_path);

// True when a TCP connection to host:port opens within timeout_ms; otherwise
// *error says why ("connection refused", "timed out", a name not found).
bool CheckReachable(const std::string& host, int32_t port, uint32_t timeout_ms, std::string* error);

class HostSession {
public:
    HostSession() = default;
    ~HostSession();  // logs out, then unloads the module
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Loads the module with its debug lines going to korb-host, which shows
    // them on standard error when debug is set.
    bool Load(const std::string& plugin_path, bool debug, std::string* error);

    // Runs step (a call into the plug-in) and says, from the plug-in's debug
    // lines of that step, what went wrong in it.
    LoginDiagnosis Diagnose(const std::function<void()>& step);
    // The plug-in's lines of the last Diagnose (and so of the last login).
    const std::vector<std::string>& lastLines() const { return lastLines_; }

    // DURerIConnect for the channel. False with the reason: the recorder's
    // refusal (connect status 2), what the plug-in's lines say of any other
    // failure (status 1: unreachable, credentials refused, answer too big or
    // not LAPI, time-out), no camera.
    bool Login(const std::string& host, int32_t port, const std::string& user,
               const std::string& password, const std::string& channel, std::string* error);
    // DURerIDisconnect; nothing when not logged in.
    void Logout();

    const host::PluginExports& exports() const { return module_->exports(); }
    const std::string& pluginPath() const { return pluginPath_; }
    bool loggedIn() const { return camera_ != nullptr; }
    IDURerIObject* camera() const { return camera_; }
    int32_t index() const { return index_; }
    const CamInfo& camInfo() const { return camInfo_; }
    // The parts of the camera information the recorder did not give at
    // login; empty when it gave all.
    const std::string& missingCameraInfo() const { return missingCameraInfo_; }
    // The object callback registered with the camera at login; it outlives
    // the camera, whose worker threads may call it until the logout.
    StreamObserver& observer() { return observer_; }
    // Waits until every debug line the module wrote so far has been read
    // (and shown on standard error when the module's lines are echoed).
    bool SyncModuleLines(uint32_t timeout_ms = 5000) { return lines_.Sync(timeout_ms); }

private:
    StreamObserver observer_;  // destroyed after the logout
    PluginLines lines_;        // stopped after the module is unloaded
    std::unique_ptr<host::PluginModule> module_;
    std::string pluginPath_;
    std::string channel_;  // LoginInfo.ChannelName points here while logged in
    IDURerIObject* camera_ = nullptr;
    int32_t index_ = -1;
    CamInfo camInfo_ = {};
    std::string missingCameraInfo_;
    std::vector<std::string> lastLines_;
};

}  // namespace korb::cli
