// The RTSP library's message reader: whatever a server sends on a connection
// (answers, its own requests, interleaved packets, garbage), read item by
// item as the relay and the backchannel read it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "rtsp_message.h"

namespace {

using korb::rtsp::RtspInput;
using korb::rtsp::RtspItem;
using korb::rtsp::RtspMessage;
using korb::rtsp::RtspRead;

bool Clean(const std::string& text) {
    return !korb::rtsp::HoldsLineBreakOrNul(text);
}

std::string Describe(const RtspMessage& m) {
    std::string d = m.response ? "answer " + std::to_string(m.status) + " " + m.reason
                               : "request " + m.method + " " + m.uri;
    for (const korb::rtsp::RtspHeader& h : m.headers) {
        d += "|" + h.name + ":" + h.value;
    }
    return d + "|body " + m.body;
}

void CheckMessage(const RtspMessage& m) {
    FUZZ_CHECK(m.body.size() <= korb::rtsp::kMaxRtspBodyBytes, "a body within the bound");
    FUZZ_CHECK(Clean(m.reason) && Clean(m.method) && Clean(m.uri), "a clean start line");
    FUZZ_CHECK(m.response || (!m.uri.empty() && m.uri.find(' ') == std::string::npos),
               "a request URI is one word");
    for (const korb::rtsp::RtspHeader& h : m.headers) {
        FUZZ_CHECK(Clean(h.name) && Clean(h.value), "no CR, LF or NUL in a header");
        FUZZ_CHECK(!h.name.empty(), "every header has a name");
    }
    // What the relay writes of it reads back the same.
    const std::string text =
        m.response ? korb::rtsp::BuildRtspResponse(m) : korb::rtsp::SerializeRtspRequest(m);
    if (text.size() - m.body.size() > korb::rtsp::kMaxRtspHeaderBytes) {
        return;  // written out longer than the bound (": " for ":")
    }
    RtspMessage again;
    const RtspRead read = korb::rtsp::ReadRtspItem(text.data(), text.size(), &again);
    FUZZ_CHECK(read.item == RtspItem::kMessage && read.consumed == text.size(),
               "the message written out is one message");
    FUZZ_CHECK(Describe(again) == Describe(m), "the message written out reads back the same");
}

// Every item of the input, fed in pieces of `chunk` bytes; the messages are
// checked when `check` is set.
std::vector<std::string> Items(const char* data, size_t size, size_t chunk, bool check) {
    std::vector<std::string> items;
    RtspInput input;
    for (size_t at = 0; at < size; at += chunk) {
        input.Append(data + at, std::min(chunk, size - at));
        for (;;) {
            RtspMessage message;
            uint8_t channel = 0;
            std::string payload;
            RtspRead read;
            const RtspItem item = input.Take(&message, &channel, &payload, &read);
            if (item == RtspItem::kNeedMore) {
                // At most one unfinished item waits.
                FUZZ_CHECK(input.Buffered() <= korb::rtsp::kMaxRtspHeaderBytes +
                                                   korb::rtsp::kMaxRtspBodyBytes + chunk,
                           "the input holds at most one unfinished item");
                break;
            }
            if (item == RtspItem::kMalformed || item == RtspItem::kTooLarge) {
                FUZZ_CHECK(read.problem != nullptr, "a refusal says why");
                FUZZ_CHECK(
                    item == RtspItem::kMalformed || read.announced > korb::rtsp::kMaxRtspBodyBytes,
                    "too large means above the bound");
                items.push_back(
                    std::string(item == RtspItem::kMalformed ? "malformed " : "large ") +
                    read.problem);
                return items;
            }
            if (item == RtspItem::kInterleaved) {
                FUZZ_CHECK(payload.size() <= 65535, "an interleaved packet fits its length");
                items.push_back("$" + std::to_string(channel) + " " + payload);
                continue;
            }
            if (check) {
                CheckMessage(message);
            }
            items.push_back(Describe(message));
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Past the header bound the reader's work is counting bytes; bodies up to
    // their bound are the unit tests' part.
    if (size > korb::rtsp::kMaxRtspHeaderBytes + 4096) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const std::vector<std::string> whole = Items(text, size, size == 0 ? 1 : size, true);
    const size_t chunk = 1 + (size > 0 ? data[size - 1] % 97 : 0);
    FUZZ_CHECK(Items(text, size, chunk, false) == whole,
               "the items do not depend on how the bytes come");
    return 0;
}
