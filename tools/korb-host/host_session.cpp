#include "host_session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_login.h"
#include "recording_callbacks.h"

namespace korb::cli {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One connection attempt with a bound; the socket is closed on every path.
bool TryConnect(const addrinfo* ai, uint32_t timeout_ms, int* error) {
    const int fd =
        socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    bool ok = false;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, static_cast<int>(timeout_ms));
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            *error = ETIMEDOUT;
        } else if (r > 0) {
            int so_error = 0;
            socklen_t len = sizeof(so_error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
            ok = so_error == 0;
            *error = so_error;
        } else {
            *error = errno;
        }
    } else {
        *error = errno;
    }
    close(fd);
    return ok;
}

}  // namespace

std::string DefaultPluginPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return "../plugins/KORB.so";
    }
    buffer[n] = '\0';
    return FolderOf(buffer) + "/../plugins/KORB.so";
}

std::string RtspLibraryPathFor(const std::string& plugin_path) {
    return FolderOf(FolderOf(plugin_path)) + "/DrexaCodecLib/DrexaRTSP_Client.so";
}

bool CheckReachable(const std::string& host, int32_t port, uint32_t timeout_ms,
                    std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *error = gai_strerror(rc);
        return false;
    }
    int last_error = 0;
    bool ok = false;
    for (const addrinfo* ai = list; ai != nullptr && !ok; ai = ai->ai_next) {
        ok = TryConnect(ai, timeout_ms, &last_error);
    }
    freeaddrinfo(list);
    if (!ok) {
        *error = last_error == ETIMEDOUT
                     ? "no answer within " + std::to_string(timeout_ms / 1000) + " s"
                     : std::strerror(last_error);
    }
    return ok;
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
    return DiagnoseLogin(lines_.EndKeeping());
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
        *error = "the recorder at " + where + " refused the login of user " + user +
                 " (recorder status code 50801 or 50808: wrong user name or password, or the "
                 "user is locked)";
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
