#pragma once
// The host's LoginInfo as the device layer reads it first: its texts (fixed
// arrays that need not carry a terminator, read up to the zero or the
// field's end) and the copy of its connection data into a LAPI request.
#include <string>

#include "host_api/host_records.h"
#include "lapi/lapi_request.h"

namespace korb {

std::string LoginAddress(const LoginInfo& login);
std::string LoginUserName(const LoginInfo& login);
std::string LoginPassword(const LoginInfo& login);

// The login's address, user name, password and port into the request.
void SetRequestLogin(LapiRequest* request, const LoginInfo& login);
// The same, and a channel-name text that is present and not empty into
// ChannelName (cut to its field), which then sets Channel and Stream.
void SetLoginInfo(LapiRequest* request, const LoginInfo* login);

}  // namespace korb
