#include "lapi/lapi_request.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "plugin/host_api/host_records.h"

namespace korb {

Http_Request::Http_Request(const Http_Request& other) {
    CopyUnowned(other);
}

Http_Request& Http_Request::operator=(const Http_Request& other) {
    if (this != &other) {
        SetBody(nullptr, 0);
        SetResponseHeap(nullptr);
        SetResult(nullptr);
        CopyUnowned(other);
    }
    return *this;
}

Http_Request::~Http_Request() {
    delete[] ResponseHeap;
    delete[] Body;
    std::free(Result);
}

void Http_Request::CopyUnowned(const Http_Request& other) {
    Port = other.Port;
    std::memcpy(IP, other.IP, sizeof(IP));
    std::memcpy(UserName, other.UserName, sizeof(UserName));
    std::memcpy(Password, other.Password, sizeof(Password));
    Command = other.Command;
    Param1 = other.Param1;
    Param2 = other.Param2;
    URL = other.URL;
    BodyLength = other.BodyLength;
}

void Http_Request::SetBody(char* body, uint32_t length) {
    if (Body != body) {
        delete[] Body;
    }
    Body = body;
    BodyLength = length;
}

void Http_Request::SetResponseHeap(char* heap, size_t size) {
    if (ResponseHeap != heap) {
        delete[] ResponseHeap;
    }
    ResponseHeap = heap;
    ResponseHeapSize = heap != nullptr ? size : 0;
}

void Http_Request::SetResult(void* result) {
    if (Result != result) {
        std::free(Result);
    }
    Result = result;
}

void LapiRequest::SetLogin(const char* address, const char* user, const char* password,
                           int32_t port) {
    CopyTerminated(IP, address);
    CopyTerminated(UserName, user);
    CopyTerminated(Password, password);
    Port = port;
}

void LapiRequest::SetLoginInfo(const LoginInfo* login) {
    if (login == nullptr) {
        return;
    }
    // The host's fields are fixed arrays that may lack a terminator.
    char address[sizeof(login->address) + 1] = {};
    char user[sizeof(login->userName) + 1] = {};
    char password[sizeof(login->password) + 1] = {};
    std::memcpy(address, login->address, sizeof(login->address));
    std::memcpy(user, login->userName, sizeof(login->userName));
    std::memcpy(password, login->password, sizeof(login->password));
    SetLogin(address, user, password, login->port);
    if (login->ChannelName != nullptr && login->ChannelName[0] != '\0') {
        CopyTerminated(ChannelName, login->ChannelName);
        SetChannelName(ChannelName);
    }
}

void LapiRequest::SetCommand(int32_t command, int32_t param1, uintptr_t param2) {
    Command = command;
    Param1 = param1;
    Param2 = param2;
}

void LapiRequest::SetChannelName(const char* name) {
    int channel = 0;
    int stream = 0;
    char tail = 0;
    int n = name != nullptr ? std::sscanf(name, "CH%d_%d%c", &channel, &stream, &tail) : 0;
    if (n >= 1) {
        Channel = channel;
        if (n >= 2) {
            Stream = stream;
        }
    } else {
        Channel = 1;
        Stream = 0;
    }
}

}  // namespace korb
