// The older PTZ path's answer: a peer on 127.0.0.1 answers the hand-built CGI
// request with the fuzz input, in pieces, and closes. The answer lands in the
// fixed 4096-byte buffer and is judged by its text; the request that went out
// is exactly the one of the code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_check.h"
#include "host_api/defaults/login_defaults.h"
#include "host_api/host_records.h"
#include "ptz/legacy_cgi_ptz.h"

namespace {

// One connection per input: reads the request up to its empty line, sends
// the answer in pieces of the given size and closes.
class Peer {
public:
    Peer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        FUZZ_CHECK(listener_ >= 0, "a listening socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0,
                   "bind on 127.0.0.1");
        FUZZ_CHECK(::listen(listener_, 4) == 0, "listen");
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
        thread_.detach();
    }

    int port() const { return port_; }

    // Arms the next connection; Received waits for its request text.
    void Arm(const std::string& answer, size_t piece) {
        std::lock_guard<std::mutex> lock(m_);
        answer_ = answer;
        piece_ = piece == 0 ? 1 : piece;
        received_.clear();
        served_ = false;
    }
    std::string Received() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return served_; });
        return received_;
    }

private:
    void Serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            std::string answer;
            size_t piece = 1;
            {
                std::lock_guard<std::mutex> lock(m_);
                answer = answer_;
                piece = piece_;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            for (size_t at = 0; at < answer.size(); at += piece) {
                const size_t n = std::min(piece, answer.size() - at);
                if (::send(connection, answer.data() + at, n, MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
            ::close(connection);
            std::lock_guard<std::mutex> lock(m_);
            received_ = request;
            served_ = true;
            cv_.notify_all();
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string answer_;
    size_t piece_ = 1;
    std::string received_;
    bool served_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes of steering, then the answer: the code and the piece size.
    if (size < 2 || size > 3 * korb::kCgiResponseSize) {
        return 0;
    }
    static Peer peer;
    static korb::LegacyCgiPtz cgi;
    const int32_t code = korb::kCgiFirstCode + data[0] % korb::kCgiLastCode;
    const size_t piece = 1 + static_cast<size_t>(data[1]) * 37;
    const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);

    korb::LoginInfo login;
    korb::InitLoginInfo(&login);
    std::memset(login.address, 0, sizeof(login.address));
    std::strcpy(login.address, "127.0.0.1");
    std::strcpy(login.userName, "admin");
    std::strcpy(login.password, "pw");
    login.port = peer.port();
    login.hostWords[korb::LoginWord(416)] = 5000;

    peer.Arm(answer, piece);
    const bool ok = cgi.Send(code, login);
    const std::string request = peer.Received();

    std::string expected;
    FUZZ_CHECK(korb::BuildCgiPtzRequest(korb::CgiPtzPath(code), "127.0.0.1", peer.port(), "admin",
                                        "pw", &expected),
               "the request of a code is built");
    FUZZ_CHECK(request == expected, "the request that went out is the code's");

    // What the buffer keeps: the first 4096 bytes, read as text up to a NUL.
    const std::string kept = answer.substr(0, korb::kCgiResponseSize);
    const std::string text = kept.substr(0, std::strlen(kept.c_str()));
    const size_t at = text.find("200 OK");
    FUZZ_CHECK(ok == (at != std::string::npos && at > 0), "the text judges the answer");
    return 0;
}
