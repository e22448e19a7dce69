#pragma once
// The part of a request record the HTTP transport reads and writes: the
// recorder's address and credentials, the URL and body a command built, and
// the response buffer the transport fills.
//
// Body, ResponseHeap and Result are owned by the request. Whoever stores a new
// one releases the one it replaces: requests live on and run again (the PTZ
// command objects keep one each), so nobody may assume these are empty on
// entry. A copy takes every field except the three owned buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace korb {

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
    // Counts the buffers stored in ResponseHeap: what was read from the text
    // holds for the count it was read at.
    uint32_t ResponseCount = 0;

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

}  // namespace korb
