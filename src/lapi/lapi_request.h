#pragma once
// The request and response record of one LAPI operation: the transport's
// Http_Request followed by the channel part the dispatcher and some commands
// read.
#include <cstdint>
#include <memory>

#include "http/http_request.h"

namespace korb {

struct ParsedAnswer;

// The parse of the answer a request holds (lapi_json.h), kept with that
// request only: a copy of the request starts without it.
class AnswerMemo {
public:
    AnswerMemo() = default;
    AnswerMemo(const AnswerMemo&) {}
    AnswerMemo& operator=(const AnswerMemo& other) {
        if (this != &other) {
            parsed.reset();
        }
        return *this;
    }

    std::shared_ptr<const ParsedAnswer> parsed;
};

// The one "CH%d_%d" rule of channel-name texts: the first number sets
// *channel, a second *stream (otherwise *stream keeps its value); text that
// converts nothing (or none) gives channel 1, stream 0.
void ScanChannelName(const char* name, int32_t* channel, int32_t* stream);

struct LapiRequest : Http_Request {
    char ChannelName[32] = {};
    int32_t Channel = 1;
    int32_t Stream = 0;
    int32_t StatusCode = 0;
    // The command's reader parses the answer once; the dispatcher judges the
    // same document.
    mutable AnswerMemo answer;

    void SetLogin(const char* address, const char* user, const char* password, int32_t port);
    void SetCommand(int32_t command, int32_t param1, uintptr_t param2);
    // Channel and Stream from the text by ScanChannelName; ChannelName itself
    // is not changed.
    void SetChannelName(const char* name);

    template <class T>
    T* ResultAs() const {
        return static_cast<T*>(Result);
    }
};

}  // namespace korb
