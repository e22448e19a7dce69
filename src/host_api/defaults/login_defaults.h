#pragma once
// The LoginInfo the host's model constructs, for the records the plug-in
// makes itself before it copies the host's over them.
#include "host_api/host_records.h"

namespace korb {

// Placeholder user name and password of a LoginInfo the plug-in makes itself;
// every such record is overwritten by the host's before it is used.
extern const char kLoginPlaceholder[];

// What the LoginInfo constructor of the host's model sets: address
// "127.0.0.1", port 4321, the placeholder credentials, words 412 = 16384,
// 416 = 15000, 420 = 15, 424 = 428 = 15000, everything else 0.
void InitLoginInfo(LoginInfo* login);

}  // namespace korb
