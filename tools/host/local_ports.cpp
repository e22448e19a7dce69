#include "local_ports.h"

#include "platform/testing/test_sockets.h"

namespace korb::host {
namespace {

// A socket bound to an ephemeral port of 127.0.0.1; -1 on failure.
int BindLoopback(int32_t* port) {
    int fd = korb::testing::OpenSocket(AF_INET);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    korb::testing::SocketLength length = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        korb::testing::CloseSocket(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

LocalListener::LocalListener() {
    fd_ = BindLoopback(&port_);
    if (fd_ >= 0 && listen(fd_, 64) != 0) {
        korb::testing::CloseSocket(fd_);
        fd_ = -1;
        port_ = 0;
    }
}

LocalListener::~LocalListener() {
    if (fd_ >= 0) {
        korb::testing::CloseSocket(fd_);
    }
}

int32_t ClosedLocalPort() {
    int32_t port = 0;
    int fd = BindLoopback(&port);
    if (fd < 0) {
        return 0;
    }
    korb::testing::CloseSocket(fd);  // bound but never listening: nothing accepts there
    return port;
}

}  // namespace korb::host
