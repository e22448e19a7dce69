// The Windows build beside the Linux one, driven from Linux: korb-host of
// both builds against the same recorder simulator (what they print, what the
// recorder receives), and korb-host.exe against Digest servers nobody here
// wrote. Built by the native preset and run by the win32 preset's tests,
// which name the Windows stage and Wine prefix in KORB_WIN32_STAGE and
// KORB_WINEPREFIX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "http/digest_servers.h"
#include "recorder_sim.h"
#include "testing/program_run.h"

namespace korb {
namespace {

using cli::testing::ProgramResult;
using cli::testing::RunProgram;
using sim::LoggedRequest;

constexpr int kRunMs = 60000;

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// korb-host of one build with its arguments; the password in KORB_PASSWORD.
ProgramResult RunHost(bool windows, const std::vector<std::string>& args,
                      const std::string& password) {
    std::vector<std::string> argv;
    if (windows) {
        argv = {std::string(KORB_SOURCE_DIR) + "/cmake/wine-run",
                FromEnvironment("KORB_WINEPREFIX"),
                FromEnvironment("KORB_WIN32_STAGE") + "/bin/korb-host.exe"};
    } else {
        argv = {std::string(KORB_STAGE_DIR) + "/bin/korb-host"};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = RunProgram(argv, {{"KORB_PASSWORD", password.c_str()}}, kRunMs);
    // A Windows console program ends its lines in CR LF.
    for (std::string* text : {&r.out, &r.err}) {
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
    return r;
}

class BuildsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FromEnvironment("KORB_WIN32_STAGE").empty())
            << "KORB_WIN32_STAGE names the win32 preset's stage (the win32 tests set it)";
        ASSERT_FALSE(FromEnvironment("KORB_WINEPREFIX").empty());
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }

    ProgramResult Login(bool windows) {
        return RunHost(windows,
                       {"--recorder", "127.0.0.1:" + std::to_string(sim_.port()), "--user",
                        sim_.user(), "login", "CH1_0"},
                       sim_.password());
    }

    sim::RecorderSim sim_;
};

TEST_F(BuildsTest, KorbHostPrintsTheSameCameraInformation) {
    const ProgramResult linux_run = Login(false);
    const ProgramResult windows_run = Login(true);
    ASSERT_EQ(linux_run.exitCode, 0) << linux_run.err;
    ASSERT_EQ(windows_run.exitCode, 0) << windows_run.err;
    EXPECT_EQ(linux_run.out.rfind("Logged in to 127.0.0.1:" + std::to_string(sim_.port()) +
                                      " as admin: camera CH1_0, index 0\n",
                                  0),
              0u)
        << linux_run.out;
    EXPECT_NE(linux_run.out.find("  cameras   16: Camera 01, Camera 02,"), std::string::npos);
    EXPECT_EQ(windows_run.out, linux_run.out);
}

// doctor's recorder-side steps read the same from both builds (timings
// aside); the camera step too, for a camera the recorder has offline. The
// password is in neither.
TEST_F(BuildsTest, DoctorSaysTheSameOfTheRecorder) {
    auto run = [&](bool windows) {
        ProgramResult r = RunHost(windows,
                                  {"--recorder", "127.0.0.1:" + std::to_string(sim_.port()),
                                   "--user", sim_.user(), "doctor", "CH4_0", "--seconds", "1"},
                                  sim_.password());
        static const std::regex timing(R"re(in [0-9.]+ ms)re");
        r.out = std::regex_replace(r.out, timing, "in N ms");
        return r;
    };
    const ProgramResult linux_run = run(false);
    const ProgramResult windows_run = run(true);
    EXPECT_EQ(linux_run.exitCode, 1) << linux_run.out << linux_run.err;
    EXPECT_EQ(windows_run.exitCode, 1) << windows_run.out << windows_run.err;
    EXPECT_NE(linux_run.out.find("fail  channel      channel 4 is offline"), std::string::npos)
        << linux_run.out;
    EXPECT_EQ(windows_run.out, linux_run.out);
    for (const ProgramResult* r : {&linux_run, &windows_run}) {
        EXPECT_EQ(r->out.find(sim_.password()), std::string::npos);
        EXPECT_EQ(r->err.find(sim_.password()), std::string::npos);
    }
}

// The parameters of a Digest Authorization header, in their order.
std::vector<std::pair<std::string, std::string>> DigestParameters(const std::string& header) {
    std::vector<std::pair<std::string, std::string>> out;
    static const std::regex parameter(R"re(\s*([a-z]+)=("([^"]*)"|[^,\s]*)\s*,?)re");
    const std::string rest = header.compare(0, 7, "Digest ") == 0 ? header.substr(7) : "";
    for (std::sregex_iterator it(rest.begin(), rest.end(), parameter), end; it != end; ++it) {
        out.emplace_back((*it)[1].str(), (*it)[3].matched ? (*it)[3].str() : (*it)[2].str());
    }
    return out;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The header names of a request in order, without Authorization.
std::vector<std::string> OtherHeaders(const LoggedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        if (Lower(name) != "authorization") {
            names.push_back(name);
        }
    }
    return names;
}

// What the recorder receives of one login from each build: the request
// lines, bodies and Digest answers are the same (nonce, cnonce and response
// are each exchange's own); WinINet orders the other headers its own way and
// writes its own Connection header (the README lists both).
TEST_F(BuildsTest, TheRecorderReceivesTheSameLoginFromBothBuilds) {
    ASSERT_EQ(Login(false).exitCode, 0);
    const std::vector<LoggedRequest> linux_log = sim_.Log();
    sim_.ClearLog();
    ASSERT_EQ(Login(true).exitCode, 0);
    const std::vector<LoggedRequest> windows_log = sim_.Log();

    ASSERT_EQ(windows_log.size(), linux_log.size());
    ASSERT_GE(linux_log.size(), 2u);
    for (size_t i = 0; i < linux_log.size(); ++i) {
        const LoggedRequest& l = linux_log[i];
        const LoggedRequest& w = windows_log[i];
        SCOPED_TRACE(l.method + " " + l.target);
        EXPECT_EQ(w.raw_head.substr(0, w.raw_head.find("\r\n")),
                  l.raw_head.substr(0, l.raw_head.find("\r\n")));
        EXPECT_EQ(w.body, l.body);
        EXPECT_EQ(w.status, l.status);
        EXPECT_EQ(w.authenticated, l.authenticated);

        const auto lp = DigestParameters(l.Header("Authorization"));
        const auto wp = DigestParameters(w.Header("Authorization"));
        ASSERT_EQ(wp.size(), lp.size()) << w.Header("Authorization");
        for (size_t k = 0; k < lp.size(); ++k) {
            EXPECT_EQ(wp[k].first, lp[k].first);
            if (lp[k].first != "nonce" && lp[k].first != "cnonce" && lp[k].first != "response") {
                EXPECT_EQ(wp[k].second, lp[k].second) << lp[k].first;
            }
        }
        // The same text around the parameters (separators, spaces).
        static const std::regex values(R"re(="?[^",]*"?)re");
        EXPECT_EQ(std::regex_replace(w.Header("Authorization"), values, "="),
                  std::regex_replace(l.Header("Authorization"), values, "="));

        // The other headers: the same values, in each build's order.
        const std::vector<std::string> linux_order = {
            "Host", "User-Agent", "Connection", "Cache-Control", "Accept", "Accept-Encoding"};
        const std::vector<std::string> windows_order = {
            "Cache-Control", "Accept", "Accept-Encoding", "Host", "User-Agent", "Connection"};
        EXPECT_EQ(OtherHeaders(l), linux_order);
        EXPECT_EQ(OtherHeaders(w), windows_order);
        for (const std::string& name : linux_order) {
            if (name == "Connection") {
                EXPECT_EQ(l.Header(name), "keep-alive");
                EXPECT_EQ(w.Header(name), "Keep-Alive");
            } else {
                EXPECT_EQ(w.Header(name), l.Header(name)) << name;
            }
        }
        // WinINet writes Connection after everything the caller added.
        if (!w.Header("Authorization").empty()) {
            EXPECT_EQ(w.headers.back().first, "Connection");
        }
    }
}

// Below /LAPI/: a recorder of three channels (the second offline) and their
// live URLs for the profile query, an empty answer for anything else.
constexpr char kChannelListScript[] = R"(#!/bin/sh
printf 'Content-Type: application/json\r\n\r\n'
case "$PATH_INFO" in
*/Channels/System/ChannelDetailInfos)
  printf '{"Response":{"ResponseURL":"/LAPI%s","CreatedID":-1,"ResponseCode":0,"SubResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"StatusString":"Succeed","Data":{"Nums":3,"DetailInfos":[' "$PATH_INFO"
  printf '{"ID":1,"Name":"Door","Status":1,"StreamNums":2},'
  printf '{"ID":2,"Name":"Yard","Status":0,"StreamNums":2},'
  printf '{"ID":3,"Name":"Gate","Status":1,"StreamNums":2}]}}}'
  ;;
*/LiveStreamURL)
  printf '{"Response":{"ResponseURL":"/LAPI%s","ResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"Data":{"URL":"rtsp://127.0.0.1/live"}}}' "$PATH_INFO"
  ;;
*)
  printf '{"Response":{"ResponseURL":"/LAPI%s","ResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"Data":{}}}' "$PATH_INFO"
  ;;
esac
)";

class WindowsDigestServerTest : public ::testing::TestWithParam<testing::ServerKind> {};

// The profile query of korb-host.exe through the Windows module's transport
// (the channel list, then a live URL a stream, each behind Digest): the
// server accepts every answer to its challenges and refuses a wrong password.
TEST_P(WindowsDigestServerTest, AcceptsTheProfileQueryAndRefusesAWrongPassword) {
    ASSERT_FALSE(FromEnvironment("KORB_WIN32_STAGE").empty());
    testing::DigestAccount account;
    testing::DigestServer server(GetParam(), account, kChannelListScript);
    if (server.Program().empty()) {
        GTEST_SKIP() << testing::KindName(GetParam()) << " is not installed";
    }
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<std::string> args = {"--recorder", where, "--user", account.user, "profiles"};

    const ProgramResult run = RunHost(true, args, account.password);
    EXPECT_EQ(run.exitCode, 0) << run.err << server.ErrorLog();
    EXPECT_EQ(run.out, "Profiles at " + where + " (4): CH1_0 CH1_1 CH3_0 CH3_1\n") << run.err;

    const ProgramResult refused = RunHost(true, args, "not-the-password");
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_EQ(refused.out.find("Profiles at"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowsDigestServerTest,
                         ::testing::Values(testing::ServerKind::kApache,
                                           testing::ServerKind::kApacheNcCheck,
                                           testing::ServerKind::kLighttpd),
                         [](const ::testing::TestParamInfo<testing::ServerKind>& info) {
                             return std::string(testing::KindName(info.param));
                         });

}  // namespace
}  // namespace korb
