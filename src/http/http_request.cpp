#include "http/http_request.h"

#include <cstring>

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
        ++ResponseCount;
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

}  // namespace korb
