#include "device/login_text.h"

#include <cstring>

namespace korb {
namespace {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

std::string LoginAddress(const LoginInfo& login) {
    return FieldText(login.address);
}

std::string LoginUserName(const LoginInfo& login) {
    return FieldText(login.userName);
}

std::string LoginPassword(const LoginInfo& login) {
    return FieldText(login.password);
}

}  // namespace korb
