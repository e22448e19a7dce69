#include "http/digest_servers.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

namespace korb {
namespace testing {

const char kEchoLapiScript[] = R"(#!/bin/sh
len=0
if [ -n "$CONTENT_LENGTH" ] && [ "$CONTENT_LENGTH" -gt 0 ]; then
  body=$(head -c "$CONTENT_LENGTH")
  len=${#body}
fi
printf 'Content-Type: application/json\r\n\r\n'
printf '{"Response":{"ResponseURL":"/LAPI%s","ResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"Data":{"Method":"%s","BodyLength":%s}}}' "$PATH_INFO" "$REQUEST_METHOD" "$len"
)";

const char* KindName(ServerKind kind) {
    switch (kind) {
        case ServerKind::kApache:
            return "Apache";
        case ServerKind::kApacheNcCheck:
            return "ApacheNcCheck";
        case ServerKind::kLighttpd:
            return "Lighttpd";
        default:
            return "HttpAuth";
    }
}

bool HttpAuthPeerInstalled(const std::string& folder, std::string* why) {
    if (std::filesystem::exists(folder + "/.installed")) {
        return true;
    }
    *why = "the http-auth server is not installed in " + folder + ": scripts/setup installs it";
    return false;
}

DigestServer::DigestServer(ServerKind kind, const DigestAccount& account, const std::string& script,
                           const std::string& peer_dir)
    : kind_(kind),
      account_(account),
      script_(script),
      peer_dir_(peer_dir),
      folder_("korb-digest-server") {}

std::string DigestServer::Program() const {
    switch (kind_) {
        case ServerKind::kLighttpd:
            return FindProgram("lighttpd");
        case ServerKind::kHttpAuth:
            return FindProgram("node").empty() ? std::string() : FindProgram("npm");
        default:
            return FindProgram("apache2");
    }
}

bool DigestServer::Start(std::string* why) {
    const std::string program = Program();
    folder_.Write(
        "htdigest",
        account_.user + ":" + account_.realm + ":" +
            OpensslMd5Hex(account_.user + ":" + account_.realm + ":" + account_.password) + "\n");
    if (kind_ == ServerKind::kHttpAuth) {
        return StartNode(why);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = UnusedLoopbackPort();
        folder_.Remove("server.pid");
        std::vector<std::string> argv;
        if (kind_ == ServerKind::kLighttpd) {
            folder_.Write("htdocs/lapi.cgi", script_, 0755);
            argv = {program, "-D", "-f", folder_.Write("lighttpd.conf", LighttpdConfig())};
        } else {
            folder_.Write("cgi/lapi.cgi", script_, 0755);
            folder_.Write("htdocs/index.json", "{}");
            argv = {program, "-X", "-f", folder_.Write("httpd.conf", ApacheConfig())};
        }
        if (process_.Start(argv, folder_.path() + "/server.out") &&
            WaitForLoopbackPort(port_, 10000, &process_)) {
            return true;
        }
        process_.Stop();
    }
    *why = folder_.Read("server.out") + folder_.Read("error.log");
    return false;
}

void DigestServer::Stop() {
    process_.Stop();
    // Apache under -X leaves its pid file behind.
    folder_.Remove("server.pid");
}

// node server.js in the installed folder; the port is the one it prints.
bool DigestServer::StartNode(std::string* why) {
    const std::string log = folder_.path() + "/server.out";
    if (!process_.Start({FindProgram("node"), peer_dir_ + "/server.js", account_.realm,
                         folder_.path() + "/htdigest"},
                        log)) {
        *why = "node did not start";
        return false;
    }
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
        std::smatch m;
        const std::string out = folder_.Read("server.out");
        if (std::regex_search(out, m, listening)) {
            port_ = std::stoi(m[1].str());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = folder_.Read("server.out");
    return false;
}

std::string DigestServer::ApacheConfig() const {
    const std::string m = "/usr/lib/apache2/modules/";
    const std::string& t = folder_.path();
    std::string c = "ServerRoot \"" + t +
                    "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                    "\nPidFile \"" + t + "/server.pid\"\nErrorLog \"" + t +
                    "/error.log\"\nLogLevel info\n";
    c += "User nobody\nGroup nogroup\n";
    for (const char* module : {"mpm_prefork", "authn_core", "authn_file", "authz_core",
                               "authz_user", "auth_digest", "alias", "cgi"}) {
        c += std::string("LoadModule ") + module + "_module " + m + "mod_" + module + ".so\n";
    }
    c += "DocumentRoot \"" + t + "/htdocs\"\n";
    c += "ScriptAlias /LAPI/ \"" + t + "/cgi/lapi.cgi/\"\n";
    c += "<Location \"/LAPI/\">\n  AuthType Digest\n  AuthName \"" + account_.realm +
         "\"\n  AuthDigestProvider file\n  AuthUserFile \"" + t + "/htdigest\"\n";
    if (kind_ == ServerKind::kApacheNcCheck) {
        c += "  AuthDigestNcCheck On\n";
    }
    c += "  Require valid-user\n</Location>\n";
    return c;
}

std::string DigestServer::LighttpdConfig() const {
    const std::string& t = folder_.path();
    return "server.document-root = \"" + t +
           "/htdocs\"\n"
           "server.bind = \"127.0.0.1\"\n"
           "server.port = " +
           std::to_string(port_) +
           "\n"
           "server.errorlog = \"" +
           t +
           "/error.log\"\n"
           "server.modules = (\"mod_rewrite\", \"mod_auth\", \"mod_authn_file\", "
           "\"mod_cgi\")\n"
           "auth.backend = \"htdigest\"\n"
           "auth.backend.htdigest.userfile = \"" +
           t +
           "/htdigest\"\n"
           "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"" +
           account_.realm +
           "\", \"require\" => \"valid-user\"))\n"
           "url.rewrite-once = (\"^/LAPI/(.*)$\" => \"/lapi.cgi/$1\")\n"
           "cgi.assign = (\".cgi\" => \"/bin/sh\")\n";
}

}  // namespace testing
}  // namespace korb
