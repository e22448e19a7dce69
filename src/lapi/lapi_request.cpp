#include "lapi/lapi_request.h"

#include <cstdio>

#include "platform/text.h"

namespace korb {

void LapiRequest::SetLogin(const char* address, const char* user, const char* password,
                           int32_t port) {
    CopyTerminated(IP, address);
    CopyTerminated(UserName, user);
    CopyTerminated(Password, password);
    Port = port;
}

void LapiRequest::SetCommand(int32_t command, int32_t param1, uintptr_t param2) {
    Command = command;
    Param1 = param1;
    Param2 = param2;
}

void ScanChannelName(const char* name, int32_t* channel, int32_t* stream) {
    int scanned_channel = 0;
    int scanned_stream = 0;
    char tail = 0;
    const int n = name != nullptr
                      ? std::sscanf(name, "CH%d_%d%c", &scanned_channel, &scanned_stream, &tail)
                      : 0;
    if (n >= 1) {
        *channel = scanned_channel;
        if (n >= 2) {
            *stream = scanned_stream;
        }
    } else {
        *channel = 1;
        *stream = 0;
    }
}

void LapiRequest::SetChannelName(const char* name) {
    ScanChannelName(name, &Channel, &Stream);
}

}  // namespace korb
