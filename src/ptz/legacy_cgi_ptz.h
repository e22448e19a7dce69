#pragma once
// The older PTZ path: a two-byte command from the host selects one of 46
// fixed CGI requests, sent as a hand-built HTTP/1.1 GET with Basic
// credentials over a plain TCP socket and judged by its status line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net.h"
#include "platform/sync.h"

namespace korb {

struct LoginInfo;

constexpr int32_t kCgiFirstCode = 1;
constexpr int32_t kCgiLastCode = 46;
constexpr size_t kCgiResponseSize = 4096;
constexpr size_t kCgiRequestLimit = 2047;
// A peer that cut the connection after this many bytes still counts as answered.
constexpr size_t kCgiEnoughBytes = 2000;
// The socket time-out when the login record carries none.
constexpr uint32_t kCgiDefaultTimeoutMs = 15000;

// The path (with its query) of a code from 1 to 46; empty for any other code.
std::string CgiPtzPath(int32_t code);

// The request text. False, and nothing built, when the address, user name or
// password holds a control character (CR or LF would inject header lines) or
// the text would be longer than kCgiRequestLimit.
bool BuildCgiPtzRequest(const std::string& path, const std::string& address, int32_t port,
                        const std::string& user, const std::string& password, std::string* request);

// True when the answer holds "200 OK" after its first byte.
bool CgiAnswerSucceeded(const char* answer, size_t length);

// The receive and send time-out (and connect bound) of a login record: its
// word at offset 416 in milliseconds, kCgiDefaultTimeoutMs when that is 0.
uint32_t CgiTimeoutMs(const LoginInfo& login);

// One camera's CGI path: its socket and the lock that lets one request run
// at a time.
class LegacyCgiPtz {
public:
    LegacyCgiPtz() = default;
    LegacyCgiPtz(const LegacyCgiPtz&) = delete;
    LegacyCgiPtz& operator=(const LegacyCgiPtz&) = delete;

    // Sends the request of the code to the login's address and port. A code
    // outside 1 to 46 or a refused request text sends nothing. The socket
    // stays open after the exchange until the next request.
    bool Send(int32_t code, const LoginInfo& login);

    // How long a request waits for the one in progress on the same camera.
    static constexpr uint32_t kLockWaitMs = 60000;

private:
    bool Connect(const LoginInfo& login);
    bool SendAll(const std::string& request);
    // Appends what arrives to the buffer until the peer closes, an error or
    // time-out, or the buffer is full; *length is the number of bytes kept.
    bool ReceiveAnswer(char* buffer, size_t size, size_t* length);

    TcpSocket socket_;
    Mutex lock_;
};

}  // namespace korb
