#pragma once
// What the device manager knows of one login index. Created per login and
// never moved: camera parts keep plain pointers to it.
#include <cstdint>

#include "host_api/defaults/login_defaults.h"
#include "host_api/host_records.h"

namespace korb {

struct DeviceRecord {
    int32_t index = -1;   // camera index; -1 until assigned
    int32_t channel = 1;  // recorder channel number
    int32_t stream = 0;   // stream number
    char userName[128] = {};
    char password[128] = {};
    char channelName[32] = {};  // the host's "CH%d_%d" text, or empty
    char address[64] = {};      // recorder address, at most 63 characters
    int32_t port = 0;           // recorder HTTP port
    LoginInfo login;            // copy of the host's record
    CamInfo camInfo = {};       // copy of what the host received at login

    DeviceRecord() { InitLoginInfo(&login); }
};

}  // namespace korb
