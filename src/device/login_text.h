#pragma once
// The texts of a host LoginInfo. The host's fields are fixed arrays that need
// not carry a terminator; these read them up to the zero or the field's end.
#include <string>

#include "plugin/host_api/host_records.h"

namespace korb {

std::string LoginAddress(const LoginInfo& login);
std::string LoginUserName(const LoginInfo& login);
std::string LoginPassword(const LoginInfo& login);

}  // namespace korb
