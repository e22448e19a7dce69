// The older CGI path: the 46 fixed paths, Basic credentials, the request
// text and its refusal of control characters, the judgement of the answer,
// and whole exchanges with a scripted peer on 127.0.0.1.
#include "ptz/legacy_cgi_ptz.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_record.h"
#include "host_login.h"
#include "local_ports.h"
#include "ptz/base64.h"
#include "ptz/ipcam_ptz.h"
#include "ptz/testing/ptz_fake_dispatcher.h"
#include "ptz/testing/scripted_cgi_peer.h"

namespace korb {
namespace {

using testing::ScriptedCgiPeer;

TEST(CgiPtzPath, EveryCodeHasItsFixedPath) {
    std::vector<std::string> expected;
    for (int n = 1; n <= 4; ++n) {
        expected.push_back("/cgi-bin/com/ptz.cgi?gotoserverautopanno=" + std::to_string(n));
    }
    for (int n = 1; n <= 8; ++n) {
        expected.push_back("/cgi-bin/com/ptz.cgi?gotoserversequenceno=" + std::to_string(n));
    }
    for (int n = 1; n <= 8; ++n) {
        expected.push_back("/cgi-bin/com/ptz.cgi?gotoservercruiseno=" + std::to_string(n));
    }
    expected.push_back("/cgi-bin/com/ptz.cgi?continuouszoommove=0");
    for (int n = 1; n <= 4; ++n) {
        expected.push_back("/cgi-bin/com/ptzconfig.cgi?setserverautopan=" + std::to_string(n) +
                           ",start");
    }
    for (int n = 0; n <= 7; ++n) {
        expected.push_back("/cgi-bin/setcruise.cgi?startcruise=" + std::to_string(n));
    }
    for (int n = 1; n <= 4; ++n) {
        expected.push_back("/cgi-bin/com/ptzconfig.cgi?setserverautopan=" + std::to_string(n) +
                           ",end");
    }
    for (int n = 0; n <= 7; ++n) {
        expected.push_back("/cgi-bin/setcruise.cgi?endcruise=" + std::to_string(n));
    }
    expected.push_back(
        "/cgi-bin/camctrl.cgi?maxshuttergain=8&aemode=piris&aepiris_num=7&Submit=Set");
    ASSERT_EQ(expected.size(), 46u);
    for (int32_t code = 1; code <= 46; ++code) {
        EXPECT_EQ(CgiPtzPath(code), expected[static_cast<size_t>(code - 1)]) << code;
    }
    EXPECT_EQ(CgiPtzPath(26), "/cgi-bin/setcruise.cgi?startcruise=0");
    EXPECT_EQ(CgiPtzPath(38), "/cgi-bin/setcruise.cgi?endcruise=0");
    for (int32_t code : {0, 47, -1, 65535, 255}) {
        EXPECT_EQ(CgiPtzPath(code), "") << code;
    }
}

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"admin:", "YWRtaW46"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(Base64Encode(text), encoded);
    }
}

TEST(BuildCgiPtzRequest, TheRequestTextWithHostAndBasicCredentials) {
    std::string request;
    ASSERT_TRUE(BuildCgiPtzRequest("/cgi-bin/setcruise.cgi?startcruise=0", "10.1.2.3", 8080,
                                   "admin", "secret", &request));
    EXPECT_EQ(request,
              "GET /cgi-bin/setcruise.cgi?startcruise=0 HTTP/1.1\r\n"
              "Host: 10.1.2.3:8080\r\n"
              "Connection: Close\r\n"
              "Cache-Control: no-cache\r\n"
              "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
              "\r\n");
    ASSERT_TRUE(BuildCgiPtzRequest("/x", "cam", 80, "admin", "", &request));
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46\r\n"), std::string::npos);
}

TEST(BuildCgiPtzRequest, RefusesControlCharactersThatWouldInjectHeaderLines) {
    struct {
        const char* address;
        const char* user;
        const char* password;
    } const cases[] = {
        {"10.1.2.3\r\nX-Injected: 1", "admin", "secret"},
        {"10.1.2.3", "admin\r\nX-Injected: 1", "secret"},
        {"10.1.2.3", "admin", "secret\nX-Injected: 1"},
        {"10.1.2.3", "admin", "sec\x01ret"},
        {"10.1.2.3\t", "admin", "secret"},
        {"10.1.2.3", "adm\x7fin", "secret"},
    };
    for (const auto& c : cases) {
        std::string request = "unchanged";
        EXPECT_FALSE(BuildCgiPtzRequest("/x", c.address, 80, c.user, c.password, &request));
        EXPECT_EQ(request, "unchanged");
    }
    std::string request;
    EXPECT_TRUE(BuildCgiPtzRequest("/x", "10.1.2.3", 80, "\xc3\xa9l\xc3\xa8ve", "p w", &request));
}

TEST(CgiAnswerSucceeded, LooksFor200OkAfterTheFirstByte) {
    const std::pair<std::string, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nOK", true},
        {"HTTP/1.0 200 OK\r\n", true},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", false},
        {"HTTP/1.1 404 Not Found\r\n\r\n200 OK", true},  // the text decides, wherever it is
        {"200 OK", false},
        {"", false},
        {std::string("HTTP/1.1 \0 200 OK", 17), false},  // the text ends at a zero byte
    };
    for (const auto& [answer, ok] : cases) {
        EXPECT_EQ(CgiAnswerSucceeded(answer.data(), answer.size()), ok) << answer;
    }
    // A full buffer has no terminator; the search stays inside it.
    std::string full(kCgiResponseSize, 'x');
    full.replace(full.size() - 6, 6, "200 OK");
    EXPECT_TRUE(CgiAnswerSucceeded(full.data(), full.size()));
    EXPECT_FALSE(CgiAnswerSucceeded(full.data(), full.size() - 1));
}

TEST(CgiTimeoutMs, TheLoginWordOrTheDefault) {
    LoginInfo login;
    InitLoginInfo(&login);
    EXPECT_EQ(CgiTimeoutMs(login), 15000u);
    login.hostWords[LoginWord(416)] = 250;
    EXPECT_EQ(CgiTimeoutMs(login), 250u);
    login.hostWords[LoginWord(416)] = 0;
    EXPECT_EQ(CgiTimeoutMs(login), kCgiDefaultTimeoutMs);
}

// A two-byte command from the host through the camera's PTZ part.
class CgiExchangeTest : public ::testing::Test {
protected:
    bool SendCode(int32_t port, int8_t code, const char* user = "admin",
                  const char* password = "secret", uint32_t timeout_ms = 2000) {
        LoginInfo login = host::MakeLogin("127.0.0.1", port, user, password);
        login.hostWords[LoginWord(416)] = timeout_ms;
        record_.login = login;
        CameraContext camera;
        camera.index = 0;
        camera.login = &login;
        camera.record = &record_;
        IPCamPTZ ptz(camera);
        const uint8_t bytes[2] = {0, static_cast<uint8_t>(code)};
        return ptz.SetPTZActionByCmd(0, bytes, 2, nullptr);
    }

    testing::PtzFakeDispatcher lapi_;  // the CGI path must not reach it
    DeviceRecord record_;
};

TEST_F(CgiExchangeTest, A200AnswerSucceedsAndThePeerSeesTheRequestText) {
    ScriptedCgiPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nOK\r\n", true);
    ASSERT_GT(peer.port(), 0);
    EXPECT_TRUE(SendCode(peer.port(), 26));
    EXPECT_TRUE(SendCode(peer.port(), 46));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
    EXPECT_EQ(requests[0], "GET /cgi-bin/setcruise.cgi?startcruise=0 HTTP/1.1\r\n" + host +
                               "Connection: Close\r\nCache-Control: no-cache\r\n"
                               "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n");
    EXPECT_EQ(requests[1].rfind("GET /cgi-bin/camctrl.cgi?maxshuttergain=8&aemode=piris&"
                                "aepiris_num=7&Submit=Set HTTP/1.1\r\n",
                                0),
              0u);
    EXPECT_TRUE(lapi_.Calls().empty());
}

TEST_F(CgiExchangeTest, StatusLinesOtherThan200Fail) {
    ScriptedCgiPeer unauthorized("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", true);
    EXPECT_FALSE(SendCode(unauthorized.port(), 1));
    ScriptedCgiPeer silent("", true);
    EXPECT_FALSE(SendCode(silent.port(), 1));
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST_F(CgiExchangeTest, APeerThatStaysOpenIsJudgedByWhatArrivedBeforeTheTimeOut) {
    // 2500 bytes and then silence: enough arrived, the text decides.
    std::string long_answer = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
    long_answer.resize(2500, 'a');
    ScriptedCgiPeer enough(long_answer, false);
    EXPECT_TRUE(SendCode(enough.port(), 5, "admin", "secret", 200));

    // Fewer than 2000 bytes before the time-out fail, whatever they say.
    ScriptedCgiPeer short_answer("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\nab", false);
    EXPECT_FALSE(SendCode(short_answer.port(), 5, "admin", "secret", 200));

    // More than the buffer holds: the rest is dropped, the answer still counts.
    std::string oversized = "HTTP/1.1 200 OK\r\n\r\n";
    oversized.resize(9000, 'b');
    ScriptedCgiPeer big(oversized, true);
    EXPECT_TRUE(SendCode(big.port(), 5, "admin", "secret", 200));
}

TEST_F(CgiExchangeTest, CodesOutsideTheTableAndInjectedCredentialsSendNothing) {
    ScriptedCgiPeer peer("HTTP/1.1 200 OK\r\n\r\n", true);
    for (int8_t code : {0, 47, -1, -128, 127}) {
        EXPECT_FALSE(SendCode(peer.port(), code)) << int{code};
    }
    EXPECT_FALSE(SendCode(peer.port(), 1, "admin\r\nX-Injected: 1", "secret"));
    EXPECT_FALSE(SendCode(peer.port(), 1, "admin", "secret\r\n"));
    // A good code goes out now: once it is answered, any connection made
    // before it has been accepted too, and it is the only one.
    EXPECT_TRUE(SendCode(peer.port(), 1));
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST_F(CgiExchangeTest, ARefusedConnectionFails) {
    EXPECT_FALSE(SendCode(host::ClosedLocalPort(), 1));
}

#ifndef _WIN32  // fills a listen queue as Linux keeps it
// A listener whose accept queue is full drops further connection attempts,
// so a connect to it gets no answer at all.
class FullBacklogListener {
public:
    FullBacklogListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The first filler takes the queue's one place; the others' attempts
        // are dropped. The listener is full once the first one is connected.
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&addr), len) != 0 &&
                errno != EINPROGRESS) {
                port_ = 0;
                return;
            }
        }
        pollfd first = {fillers_[0], POLLOUT, 0};
        if (::poll(&first, 1, 5000) != 1) {
            port_ = 0;
        }
    }
    ~FullBacklogListener() {
        for (int filler : fillers_) {
            ::close(filler);
        }
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST_F(CgiExchangeTest, AConnectWithoutAnswerEndsAtTheLoginsTimeOut) {
    FullBacklogListener listener;
    ASSERT_GT(listener.port(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendCode(listener.port(), 1, "admin", "secret", 300));
    // The system's own connect time-out is minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
#endif  // the listen queue filled the Linux way

}  // namespace
}  // namespace korb
