#include "ptz/legacy_cgi_ptz.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "device/login_text.h"
#include "host_api/host_records.h"
#include "ptz/base64.h"

namespace korb {
namespace {

// Codes first to last map to prefix + (code - offset) + suffix; rows without
// a number are fixed paths.
struct CgiPathRow {
    int32_t first;
    int32_t last;
    const char* prefix;
    bool numbered;
    int32_t offset;
    const char* suffix;
};

constexpr CgiPathRow kCgiPaths[] = {
    {1, 4, "/cgi-bin/com/ptz.cgi?gotoserverautopanno=", true, 0, ""},
    {5, 12, "/cgi-bin/com/ptz.cgi?gotoserversequenceno=", true, 4, ""},
    {13, 20, "/cgi-bin/com/ptz.cgi?gotoservercruiseno=", true, 12, ""},
    {21, 21, "/cgi-bin/com/ptz.cgi?continuouszoommove=0", false, 0, ""},
    {22, 25, "/cgi-bin/com/ptzconfig.cgi?setserverautopan=", true, 21, ",start"},
    {26, 33, "/cgi-bin/setcruise.cgi?startcruise=", true, 26, ""},
    {34, 37, "/cgi-bin/com/ptzconfig.cgi?setserverautopan=", true, 33, ",end"},
    {38, 45, "/cgi-bin/setcruise.cgi?endcruise=", true, 38, ""},
    {46, 46, "/cgi-bin/camctrl.cgi?maxshuttergain=8&aemode=piris&aepiris_num=7&Submit=Set", false,
     0, ""},
};

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

constexpr size_t kReceiveChunk = 1024;

}  // namespace

std::string CgiPtzPath(int32_t code) {
    for (const CgiPathRow& row : kCgiPaths) {
        if (code < row.first || code > row.last) {
            continue;
        }
        std::string path = row.prefix;
        if (row.numbered) {
            path += std::to_string(code - row.offset);
        }
        return path + row.suffix;
    }
    return std::string();
}

bool BuildCgiPtzRequest(const std::string& path, const std::string& address, int32_t port,
                        const std::string& user, const std::string& password,
                        std::string* request) {
    if (request == nullptr || path.empty() || HasControlCharacter(address) ||
        HasControlCharacter(user) || HasControlCharacter(password)) {
        return false;
    }
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: " + address + ":" +
                       std::to_string(port) +
                       "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic " +
                       Base64Encode(user + ":" + password) + "\r\n\r\n";
    if (text.size() > kCgiRequestLimit) {
        return false;
    }
    *request = std::move(text);
    return true;
}

bool CgiAnswerSucceeded(const char* answer, size_t length) {
    if (answer == nullptr) {
        return false;
    }
    // The answer is read as text: it ends at its first zero byte.
    const std::string_view text(answer, strnlen(answer, length));
    const size_t at = text.find("200 OK");
    return at != std::string_view::npos && at > 0;
}

uint32_t CgiTimeoutMs(const LoginInfo& login) {
    const uint32_t ms = login.hostWords[LoginWord(416)];
    return ms != 0 ? ms : kCgiDefaultTimeoutMs;
}

bool LegacyCgiPtz::Send(int32_t code, const LoginInfo& login) {
    const std::string path = CgiPtzPath(code);
    if (path.empty()) {
        return false;
    }
    std::unique_ptr<char[]> answer(new (std::nothrow) char[kCgiResponseSize]());
    if (!answer) {
        return false;
    }
    std::string request;
    if (!BuildCgiPtzRequest(path, LoginAddress(login), login.port, LoginUserName(login),
                            LoginPassword(login), &request)) {
        return false;
    }

    MutexLock lock(lock_, kLockWaitMs);
    if (!lock.ok() || !Connect(login) || !SendAll(request)) {
        return false;
    }
    size_t length = 0;
    if (!ReceiveAnswer(answer.get(), kCgiResponseSize, &length)) {
        return false;
    }
    return CgiAnswerSucceeded(answer.get(), length);
}

bool LegacyCgiPtz::Connect(const LoginInfo& login) {
    socket_.Close();
    std::vector<ResolvedAddress> addresses;
    if (!ResolveTcp(LoginAddress(login), std::to_string(login.port), AddressFamily::kIPv4,
                    &addresses) ||
        addresses.empty()) {
        return false;
    }
    const uint32_t timeout = CgiTimeoutMs(login);
    const ResolvedAddress& first = addresses.front();
    if (!socket_.Open(first.family) || !socket_.SetTimeouts(timeout) ||
        !socket_.Connect(first, timeout)) {
        socket_.Close();
        return false;
    }
    return true;
}

bool LegacyCgiPtz::SendAll(const std::string& request) {
    size_t sent = 0;
    while (sent < request.size()) {
        const long n = socket_.Send(request.data() + sent, request.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool LegacyCgiPtz::ReceiveAnswer(char* buffer, size_t size, size_t* length) {
    char chunk[kReceiveChunk];
    size_t kept = 0;
    long last = 0;
    while (kept < size) {
        last = socket_.Receive(chunk, sizeof(chunk));
        if (last <= 0) {
            break;
        }
        // Bytes beyond the buffer are dropped.
        const size_t take = std::min(static_cast<size_t>(last), size - kept);
        std::memcpy(buffer + kept, chunk, take);
        kept += take;
    }
    *length = kept;
    if (kept == 0) {
        return false;
    }
    return !(last < 0 && kept < kCgiEnoughBytes);
}

}  // namespace korb
