// Every LAPI command reader with the recorder's answer as the fuzz input: a
// fake transport answers each exchange with it (NUL-terminated in a
// zero-filled buffer of the transport's size, as the real one delivers it),
// and the dispatcher runs a command number of its table on it, so the real
// command code reads it, from the envelope to the result record.
//
// Input: "NUMBER ANSWER" runs that command number on ANSWER (a number not in
// the table picks the entry number modulo the table's size); any other input
// is the answer of the table entry its first byte picks (modulo the size).
// One command per input keeps each run fast; every number is reachable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_handler.h"
#include "lapi/commands/command_support.h"
#include "lapi/lapi_imp.h"
#include "lapi/lapi_request.h"

namespace {

const uint8_t* g_answer = nullptr;
size_t g_answer_size = 0;

bool Answer(korb::Http_Request* request) {
    char* heap = new char[korb::kResponseHeapSize]();
    std::memcpy(heap, g_answer, g_answer_size);
    request->SetResponseHeap(heap);
    return true;
}

class AnsweringHandler final : public korb::HttpHandler {
public:
    bool SendHttpRequestUseDigest(korb::HttpVerb, std::wstring, korb::Http_Request* r) override {
        return Answer(r);
    }
    bool SendHttpRequestUseDigestLongPolling(korb::HttpVerb, std::wstring,
                                             korb::Http_Request* r) override {
        return Answer(r);
    }
};

bool AnswerSubscription(korb::HttpVerb, const std::wstring*, korb::Http_Request* request) {
    return Answer(request);
}

// Input records that some commands take in Param2: zero is a valid record of
// every kind (empty lists, empty texts), and this one is larger than each.
alignas(16) uint8_t g_input_record[1 << 16];

korb::LAPI_Imp& Dispatcher() {
    static AnsweringHandler handler;
    static bool installed = [] {
        korb::SetHttpHandler(&handler);
        korb::SetDigestSender(&AnswerSubscription);
        return true;
    }();
    (void)installed;
    static korb::LAPI_Imp dispatcher;
    return dispatcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korb::LAPI_Imp& dispatcher = Dispatcher();
    const std::vector<int32_t>& numbers = dispatcher.CommandNumbers();
    if (size == 0 || numbers.empty()) {
        return 0;
    }
    size_t digits = 0;
    uint32_t wanted = 0;
    while (digits < size && digits < 6 && data[digits] >= '0' && data[digits] <= '9') {
        wanted = wanted * 10 + (data[digits] - '0');
        ++digits;
    }
    int32_t number = numbers[data[0] % numbers.size()];
    if (digits > 0 && digits < size && data[digits] == ' ') {
        number = dispatcher.FindCommand(static_cast<int32_t>(wanted)) != nullptr
                     ? static_cast<int32_t>(wanted)
                     : numbers[wanted % numbers.size()];
        data += digits + 1;
        size -= digits + 1;
    }
    // The transport keeps at most one byte less than its buffer.
    if (size > korb::kResponseHeapSize - 1) {
        return 0;
    }
    g_answer = data;
    g_answer_size = size;
    std::memset(g_input_record, 0, sizeof(g_input_record));
    korb::LapiRequest request;
    request.SetLogin("127.0.0.1", "admin", "fuzz-password", 80);
    request.SetChannelName("CH1_0");
    request.SetCommand(number, 1, reinterpret_cast<uintptr_t>(g_input_record));
    dispatcher.Execute(&request);
    // The request runs again, as the PTZ objects run theirs: an earlier run's
    // record and buffers are released, never reused.
    dispatcher.Execute(&request);
    return 0;
}
