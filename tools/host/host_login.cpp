#include "host_login.h"

#include <cstring>

#include "host_api/defaults/login_defaults.h"

namespace korb::host {
namespace {

template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

}  // namespace

LoginInfo MakeLogin(const std::string& address, int32_t port, const std::string& user,
                    const std::string& password, const char* channel_name) {
    LoginInfo login;
    InitLoginInfo(&login);
    Fill(login.address, address);
    login.port = port;
    Fill(login.userName, user);
    Fill(login.password, password);
    login.ChannelName = channel_name;
    return login;
}

}  // namespace korb::host
