#include "host_session.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "host_login.h"
#include "platform/module.h"
#include "platform/net.h"
#include "recording_callbacks.h"

namespace korb::cli {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // UTF-8, whatever the system's code page (Windows reads narrow paths in it).
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder + kPathSeparator + name;
}

}  // namespace

// The plug-in beside the program's own folder, as the stage lays it out:
// bin/korb-host and plugins/KORB.so (KORB.dll on Windows).
std::string DefaultPluginPath() {
    const std::string exe = HostExecutablePath();
    const std::string bin = exe.empty() ? std::string(".") : FolderOf(exe);
    return Join(Join(Join(bin, ".."), "plugins"), MapModuleName("KORB.dll"));
}

std::string RtspLibraryPathFor(const std::string& plugin_path) {
    return Join(Join(FolderOf(FolderOf(plugin_path)), "DrexaCodecLib"),
                MapModuleName("DrexaRTSP_Client.dll"));
}

// A TCP connection to the recorder with a bound, through the platform's
// sockets (POSIX, Winsock).
bool CheckReachable(const std::string& host, int32_t port, uint32_t timeout_ms,
                    std::string* error) {
    std::vector<ResolvedAddress> addresses;
    int rc = 0;
    if (!ResolveTcp(host, std::to_string(port), AddressFamily::kAny, &addresses, &rc)) {
        *error = "cannot resolve " + host;
        return false;
    }
    int last_error = 0;
    for (const ResolvedAddress& a : addresses) {
        TcpSocket s;
        if (s.Open(a.family) && s.Connect(a, timeout_ms)) {
            return true;
        }
        last_error = LastSocketError();
    }
    const std::string reason = std::system_category().message(last_error);
    const bool timed_out =
        std::error_code(last_error, std::system_category()) == std::errc::timed_out ||
        last_error == 10060;  // WSAETIMEDOUT
    *error = timed_out ? "no answer within " + std::to_string(timeout_ms / 1000) + " s" : reason;
    return false;
}

HostSession::~HostSession() {
    Logout();
    module_.reset();
    lines_.Stop();
}

bool HostSession::Load(const std::string& plugin_path, bool debug, std::string* error) {
    pluginPath_ = plugin_path;
    if (!FileExists(plugin_path)) {
        *error = "the plug-in module " + plugin_path +
                 " does not exist (build the native preset, "
                 "or give --plugin PATH)";
        return false;
    }
    if (!lines_.Start(debug, error)) {
        return false;
    }
    std::string reason;
    host::LoadOptions options;
    options.debugOutput = true;
    module_ = host::PluginModule::Load(plugin_path, &reason, options);
    if (!module_) {
        *error = "cannot load the plug-in module " + plugin_path + ": " + reason;
        return false;
    }
    return true;
}

LoginDiagnosis HostSession::Diagnose(const std::function<void()>& step) {
    lines_.BeginKeeping();
    step();
    lastLines_ = lines_.EndKeeping();
    return DiagnoseLogin(lastLines_);
}

bool HostSession::Login(const std::string& host, int32_t port, const std::string& user,
                        const std::string& password, const std::string& channel,
                        std::string* error) {
    channel_ = channel;
    LoginInfo login = host::MakeLogin(host, port, user, password, channel_.c_str());
    host::RecordingConnectCallback callback;
    IDURerIObject* object = nullptr;
    int32_t index = -1;
    const LoginDiagnosis diagnosis =
        Diagnose([&] { index = exports().DURerIConnect(&login, &callback, &object); });
    missingCameraInfo_ = diagnosis.missingInfo;
    // The record carried the password; it is not needed any more.
    std::memset(login.password, 0, sizeof(login.password));

    // A failed login that still handed out an index is logged out again.
    index_ = index;
    const std::string where = host + ":" + std::to_string(port);
    if (callback.Count() == 0) {
        Logout();
        *error = "the plug-in did not report the login to " + where;
        return false;
    }
    const host::ConnectCall call = callback.Calls()[0];
    if (call.status == 2) {
        if (diagnosis.refusalCode == 50808) {
            *error = "the recorder at " + where + " refused the login of user " + user +
                     " (recorder status code 50808: the user is locked; wait for the lock to "
                     "end or unlock it on the recorder)";
        } else if (diagnosis.refusalCode == 50801) {
            *error = "the recorder at " + where + " refused the login of user " + user +
                     " (recorder status code 50801: wrong user name or password)";
        } else {
            *error = "the recorder at " + where + " refused the login of user " + user +
                     " (recorder status code 50801 or 50808: wrong user name or password, or "
                     "the user is locked)";
        }
        Logout();
        return false;
    }
    if (call.status != 0 || index < 0) {
        *error = ProblemSentence(diagnosis, where, user);
        if (error->empty()) {
            *error = "the login to the recorder at " + where + " failed (connect status " +
                     std::to_string(call.status) +
                     "): the recorder did not accept the credentials or gave no channel list";
        }
        Logout();
        return false;
    }
    if (object == nullptr || !call.hasCamInfo) {
        *error = "the plug-in gave no camera object for " + channel + " at " + where;
        Logout();
        return false;
    }
    camera_ = object;
    camInfo_ = call.camInfo;
    if (!camera_->SetCallback(&observer_)) {
        *error = "the camera object refused the host's callback";
        Logout();
        return false;
    }
    return true;
}

void HostSession::Logout() {
    if (index_ >= 0 && module_) {
        exports().DURerIDisconnect(index_);
    }
    index_ = -1;
    camera_ = nullptr;
}

}  // namespace korb::cli
