#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/http_test_server.h"
#include "platform/testing/test_sockets.h"

namespace korb {
namespace {

struct ResolveCase {
    const char* host;
    AddressFamily family;
    bool ok;
    int first_family;
    const char* first_numeric;  // null: any
};

const ResolveCase kResolveCases[] = {
    {"127.0.0.1", AddressFamily::kAny, true, AF_INET, "127.0.0.1"},
    {"::1", AddressFamily::kAny, true, AF_INET6, "::1"},
    {"localhost", AddressFamily::kIPv4, true, AF_INET, "127.0.0.1"},
    {"::1", AddressFamily::kIPv4, false, 0, nullptr},
    {"no-such-host.invalid", AddressFamily::kAny, false, 0, nullptr},
    {"", AddressFamily::kAny, false, 0, nullptr},
};

TEST(NetTest, ResolvesNumericAndNamedHosts) {
    for (const ResolveCase& c : kResolveCases) {
        std::vector<ResolvedAddress> out;
        int error = 0;
        EXPECT_EQ(ResolveTcp(c.host, "8080", c.family, &out, &error), c.ok) << c.host;
        if (!c.ok) {
            EXPECT_NE(error, 0) << c.host;
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_FALSE(out.empty()) << c.host;
        EXPECT_EQ(out[0].family, c.first_family) << c.host;
        EXPECT_EQ(out[0].numeric, c.first_numeric) << c.host;
        ASSERT_GE(out[0].raw.size(), sizeof(sockaddr_in));
        const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(out[0].raw.data());
        EXPECT_EQ(ntohs(sa->sin_port), 8080);
    }
}

class Listener {
public:
    explicit Listener(int backlog = 8) {
        fd_ = korb::testing::OpenSocket(AF_INET);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A listener that did not bind has port 0, which the tests see.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(fd_, backlog) != 0) {
            return;
        }
        korb::testing::SocketLength len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { korb::testing::CloseSocket(fd_); }
    int Accept() { return korb::testing::AcceptSocket(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

ResolvedAddress Loopback(int port) {
    std::vector<ResolvedAddress> out;
    EXPECT_TRUE(ResolveTcp("127.0.0.1", std::to_string(port), AddressFamily::kIPv4, &out));
    return out.at(0);
}

TEST(NetTest, ExchangesDataAndSeesThePeerClose) {
    Listener listener;
    TcpSocket s;
    ASSERT_TRUE(s.Open(AF_INET));
    ASSERT_TRUE(s.Connect(Loopback(listener.port()), 2000));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::string big(1 << 20, 'x');
    std::thread reader([peer, &big] {
        std::string got;
        char buf[65536];
        while (got.size() < big.size()) {
            const int n = ::recv(peer, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got.size(), big.size());
        ::send(peer, "pong", 4, 0);
        ::shutdown(peer, 1);  // SHUT_WR, SD_SEND
    });
    EXPECT_EQ(s.Send(big.data(), big.size()), static_cast<long>(big.size()));
    reader.join();
    char buf[16] = {};
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "pong");
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), 0);
    korb::testing::CloseSocket(peer);
    // A peer that is gone gives an error once its reset is back, not a
    // signal that ends the process.
    long result = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (result != -1 && std::chrono::steady_clock::now() < deadline) {
        result = s.Send("a", 1);
        if (result != -1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(result, -1);
}

TEST(NetTest, ConnectToAClosedPortFails) {
    TcpSocket s;
    ASSERT_TRUE(s.Open(AF_INET));
    EXPECT_FALSE(s.Connect(Loopback(testing::UnusedLoopbackPort()), 2000));
    EXPECT_EQ(LastSocketError(), korb::testing::kConnectionRefused);
}

// A listener whose queue is full lets further connects hang: the bound ends them.
TEST(NetTest, ConnectGivesUpAfterItsBound) {
    Listener listener(0);
    TcpSocket filler;
    ASSERT_TRUE(filler.Open(AF_INET));
    ASSERT_TRUE(filler.Connect(Loopback(listener.port()), 1000));
    TcpSocket s;
    ASSERT_TRUE(s.Open(AF_INET));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Connect(Loopback(listener.port()), 300));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(LastSocketError(), korb::testing::kTimedOut);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(NetTest, ReceiveGivesUpAfterItsTimeout) {
    Listener listener;
    TcpSocket s;
    ASSERT_TRUE(s.Open(AF_INET));
    ASSERT_TRUE(s.Connect(Loopback(listener.port())));
    ASSERT_TRUE(s.SetTimeouts(200));
    auto start = std::chrono::steady_clock::now();
    char buf[4];
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(NetTest, ClosedSocketRefusesWork) {
    TcpSocket s;
    EXPECT_FALSE(s.IsOpen());
    char buf[4];
    EXPECT_EQ(s.Send("x", 1), -1);
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), -1);
    EXPECT_FALSE(s.Connect(Loopback(80)));
    ASSERT_TRUE(s.Open(AF_INET));
    EXPECT_TRUE(s.IsOpen());
    s.Close();
    EXPECT_FALSE(s.IsOpen());
}

}  // namespace
}  // namespace korb
