// The staged korb-recorder-sim program: starts on a port, answers, stops on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_client.h"

extern char** environ;

namespace korb::sim {
namespace {

using korb::sim::testing::CurlClient;

const std::string kProgram = std::string(KORB_STAGE_DIR) + "/bin/korb-recorder-sim";

// One run of the program with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }

    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // The first line of standard output, waited for at most timeout_ms.
    std::string FirstLine(int timeout_ms = 5000) {
        std::string line;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            ssize_t n = ::read(out_, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    // Exit status after waiting at most timeout_ms; -1 when it did not end.
    int Wait(int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void Signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

int PortOf(const std::string& line) {
    std::smatch m;
    static const std::regex pattern("listening on 127\\.0\\.0\\.1:([0-9]+)");
    return std::regex_match(line, m, pattern) ? std::stoi(m[1].str()) : 0;
}

TEST(SimProgramTest, ServesOnItsPortAndStopsOnSigterm) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program program({"--port", "0"});
        const int port = PortOf(program.FirstLine());
        ASSERT_GT(port, 0);
        CurlClient client;
        client.SetLogin("admin", "admin123");
        auto r =
            client.Get("http://127.0.0.1:" + std::to_string(port) + "/LAPI/V1.0/System/DeviceInfo");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Data()["DeviceName"].asString(), "KORB-NVR-16");
        program.Signal(sig);
        EXPECT_EQ(program.Wait(), 0) << sig;
    }
}

TEST(SimProgramTest, TakesStateAndPasswordFromFiles) {
    char dir_template[] = "/tmp/korb-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    std::ofstream(dir + "/state.json") << R"({"Channels":[{"ID":1},{"ID":2,"Status":0}]})";
    std::ofstream(dir + "/password") << "s3cret\n";
    {
        Program program({"--port", "0", "--state", dir + "/state.json", "--user", "operator",
                         "--password-file", dir + "/password"});
        const int port = PortOf(program.FirstLine());
        ASSERT_GT(port, 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                                "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
        CurlClient client;
        client.SetLogin("operator", "s3cret");
        auto r = client.Get(url);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Data()["Nums"].asInt(), 2);
        CurlClient old_login;
        old_login.SetLogin("admin", "admin123");
        EXPECT_EQ(old_login.Get(url).status, 401);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0);
    }
    std::remove((dir + "/state.json").c_str());
    std::remove((dir + "/password").c_str());
    ::rmdir(dir.c_str());
}

// The switches of a recorder that real ones resemble: many channels, another
// form of challenge, a strict nonce count, a nonce lifetime it tells.
TEST(SimProgramTest, ChannelsChallengeAndStrictNonceCountFromTheCommandLine) {
    Program program({"--port", "0", "--channels", "256", "--channel-name-length", "63",
                     "--challenge", "sha256-only", "--strict-nonce-count", "--nonce-lifetime-ms",
                     "45000", "--tell-nonce-lifetime"});
    const int port = PortOf(program.FirstLine());
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
    CurlClient client;
    client.SetLogin("admin", "admin123");
    auto r = client.Get(url);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("algorithm=SHA-256, maxage=45"), std::string::npos) << r.headers;
    EXPECT_EQ(r.Data()["Nums"].asInt(), 256);
    EXPECT_EQ(r.Data()["DetailInfos"][255]["Name"].asString().size(), 63u);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// A burst of connections while the program takes none (stopped): the kernel
// must complete every handshake itself. With a short listen queue the SYNs
// beyond it are dropped and those clients wait a second for each retry.
TEST(SimProgramTest, ListenQueueHoldsABurstOfConnections) {
    Program program({"--port", "0"});
    const int port = PortOf(program.FirstLine());
    ASSERT_GT(port, 0);
    program.Signal(SIGSTOP);
    constexpr int kBurst = 200;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> sockets;
    for (int i = 0; i < kBurst; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockets.push_back({fd, POLLOUT, 0});
        const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    // A completed handshake makes the socket writable; a dropped SYN leaves it pending.
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
        ::poll(sockets.data(), sockets.size(), 50);
        for (pollfd& p : sockets) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (p.events != 0 && (p.revents & POLLOUT) != 0 &&
                ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                ++connected;
                p.events = 0;  // counted: no more polling for it
            }
        }
    }
    for (const pollfd& p : sockets) {
        ::close(p.fd);
    }
    program.Signal(SIGCONT);
    EXPECT_EQ(connected, kBurst);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// With a program after "--": the simulator serves while it runs, hands it
// its ports, ends with it and exits with its status.
TEST(SimProgramTest, RunsAProgramBesideItAndEndsWithIt) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } const cases[] = {
        {{"--port", "0", "--control-port", "0", "--", "sh", "-c",
          std::string(
              "test \"$KORB_SIM_ADDRESS\" = 127.0.0.1 && test \"$KORB_SIM_PORT\" -gt 0 && ") +
              "test \"$KORB_SIM_CONTROL_PORT\" -gt 0 && exit 7"},
         7},
        {{"--port", "0", "--", "sh", "-c", "test -z \"$KORB_SIM_CONTROL_PORT\""}, 0},
        {{"--port", "0", "--", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"--port", "0", "--", "/nonexistent/program"}, 127},
        {{"--port", "0", "--run-timeout-s", "1", "--", "sleep", "30"}, 124},
        {{"--port", "0", "--"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Program program(c.args);
        EXPECT_EQ(program.Wait(8000), c.status);
    }
}

TEST(SimProgramTest, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--port", "70000"},
        {"--port", "0", "--frobnicate"},
        {"--port", "0", "--state", "/nonexistent/state.json"},
        {"--port", "0", "--challenge", "kerberos"},
        {"--port", "0", "--channels", "0"},
        {"--port", "0", "--channel-name-length", "20"},
    };
    for (const auto& args : cases) {
        Program program(args);
        EXPECT_NE(program.Wait(), 0);
    }
}

}  // namespace
}  // namespace korb::sim
