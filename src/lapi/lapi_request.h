#pragma once
// The request and response record of one LAPI operation. Http_Request is the
// part the HTTP transport reads and writes; LapiRequest adds the channel part.
//
// Body, ResponseHeap and Result are owned by the request. Whoever stores a new
// one releases the one it replaces: requests live on and run again (the PTZ
// command objects keep one each), so nobody may assume these are empty on
// entry. A copy takes every field except the three owned buffers.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace korb {

struct LoginInfo;

// The response buffer the transport starts every request with; an answer
// that needs more gets a buffer of its own size (up to the transport's bound).
constexpr size_t kResponseHeapSize = 60000;

struct Http_Request {
    int32_t Port = 80;
    char IP[256] = {};
    char UserName[64] = {};
    char Password[64] = {};
    int32_t Command = 0;
    int32_t Param1 = 0;
    uintptr_t Param2 = 0;    // 0, a number, or the address of an input record
    void* Result = nullptr;  // plain-data result record, released with free()
    std::wstring URL;
    uint32_t BodyLength = 0;
    char* Body = nullptr;          // new[]-allocated
    char* ResponseHeap = nullptr;  // new[]-allocated, NUL-terminated text
    size_t ResponseHeapSize = 0;   // bytes ResponseHeap holds, its terminator included

    Http_Request() = default;
    Http_Request(const Http_Request& other);
    Http_Request& operator=(const Http_Request& other);
    ~Http_Request();

    // Stores a new owned buffer, releasing the previous one.
    void SetBody(char* body, uint32_t length);
    // A heap of size bytes (null: none); callers that allocate the standard
    // buffer leave size out.
    void SetResponseHeap(char* heap, size_t size = kResponseHeapSize);
    void SetResult(void* result);

    // Allocates a zeroed plain-data result record; the caller stores it with
    // SetResult. Null when memory is exhausted.
    template <class T>
    static T* NewResult() {
        return static_cast<T*>(std::calloc(1, sizeof(T)));
    }

private:
    void CopyUnowned(const Http_Request& other);
};

struct LapiRequest : Http_Request {
    char ChannelName[32] = {};
    int32_t Channel = 1;
    int32_t Stream = 0;
    int32_t StatusCode = 0;

    void SetLogin(const char* address, const char* user, const char* password, int32_t port);
    void SetLoginInfo(const LoginInfo* login);
    void SetCommand(int32_t command, int32_t param1, uintptr_t param2);
    // Scans "CH%d_%d": the first number sets Channel, a second Stream; text
    // that converts nothing (or none) gives Channel 1, Stream 0. ChannelName
    // itself is not changed.
    void SetChannelName(const char* name);

    template <class T>
    T* ResultAs() const {
        return static_cast<T*>(Result);
    }
};

}  // namespace korb
