#pragma once
// TCP ports of 127.0.0.1 for tests: one that accepts connections and one that
// refuses them.
#include <cstdint>

namespace korb::host {

// Listens on an ephemeral port of 127.0.0.1 until destroyed; connections
// complete in the backlog and are never served.
class LocalListener {
public:
    LocalListener();
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    int32_t port() const { return port_; }

private:
    int fd_ = -1;
    int32_t port_ = 0;
};

// A port of 127.0.0.1 that was free a moment ago and has no listener (0 when
// none could be found).
int32_t ClosedLocalPort();

}  // namespace korb::host
