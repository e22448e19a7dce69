#pragma once
// Test support: Digest servers that nobody here wrote, started on
// 127.0.0.1 for a test: Apache httpd with mod_auth_digest (with and without
// its nonce-count check, which also makes it send an opaque), lighttpd with
// mod_auth, and the npm http-auth package under Node.js. Every URL below
// /LAPI/ is answered by a CGI script behind Digest.
#include <string>

#include "http/digest_test_support.h"
#include "platform/test_process.h"

namespace korb {
namespace testing {

enum class ServerKind { kApache, kApacheNcCheck, kLighttpd, kHttpAuth };

const char* KindName(ServerKind kind);

// A CGI script that answers every method with a JSON envelope naming the
// method and the body length it read.
extern const char kEchoLapiScript[];

// The http-auth server lives in a folder of the dependency cache
// (peer_dir), where scripts/setup installed the versions the lock file of
// tests/fixtures/http_auth_peer pins; no test reaches the registry.
bool HttpAuthPeerInstalled(const std::string& peer_dir, std::string* why);

class DigestServer {
public:
    // script: the CGI script that answers below /LAPI/ (not for http-auth,
    // which answers as kEchoLapiScript does); peer_dir: where
    // scripts/setup put the http-auth server.
    DigestServer(ServerKind kind, const DigestAccount& account,
                 const std::string& script = kEchoLapiScript,
                 const std::string& peer_dir = std::string());
    ~DigestServer() { Stop(); }
    DigestServer(const DigestServer&) = delete;
    DigestServer& operator=(const DigestServer&) = delete;

    // The server's program; empty when it is not installed.
    std::string Program() const;
    bool Start(std::string* why);
    void Stop();

    int port() const { return port_; }
    std::string ErrorLog() const { return folder_.Read("error.log"); }

private:
    bool StartNode(std::string* why);
    std::string ApacheConfig() const;
    std::string LighttpdConfig() const;

    ServerKind kind_;
    DigestAccount account_;
    std::string script_;
    std::string peer_dir_;
    TempFolder folder_;
    ServerProcess process_;
    int port_ = 0;
};

}  // namespace testing
}  // namespace korb
