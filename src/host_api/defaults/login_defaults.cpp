/*
 * Fills a caller's LoginInfo with fixed start values: the whole record is zeroed first, so the
 * assignments after it must not move above the memset.
 */
#include "host_api/defaults/login_defaults.h"

#include <cstring>

#include "platform/text.h"

namespace korb {

const char kLoginPlaceholder[] = "0000";

void InitLoginInfo(LoginInfo* login) {
    std::memset(login, 0, sizeof(*login));
    CopyTerminated(login->address, "127.0.0.1");
    login->port = 4321;
    CopyTerminated(login->userName, kLoginPlaceholder);
    CopyTerminated(login->password, kLoginPlaceholder);
    // LoginWord(412) is (412 - 396) / 4 = 4.
    login->hostWords[LoginWord(412)] = 16384;
    login->hostWords[LoginWord(416)] = 15000;
    login->hostWords[LoginWord(420)] = 15;
    login->hostWords[LoginWord(424)] = 15000;
    login->hostWords[LoginWord(428)] = 15000;
    login->ChannelName = nullptr;
}

}  // namespace korb
