// The RTSP library's metadata joiner: the payloads of the metadata track as
// libavformat hands them over, each with its RTP time stamp, joined into
// documents. Input: records of [time step: 1 byte][length: 2 bytes, little
// endian][payload]; a time step of 0 keeps the time stamp (one document in
// several packets). Whatever comes, every document is bounded, not blank,
// and made only of bytes that arrived, in their order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "metadata_joiner.h"

namespace {

bool Blank(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korb::rtsp::MetadataJoiner joiner;
    std::vector<std::string> documents;
    std::string received;  // every payload byte, in order
    int64_t timestamp = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t step = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        length = std::min(length, size - at);
        timestamp += step;
        const size_t before = documents.size();
        joiner.Add(timestamp, data + at, length, &documents);
        received.append(reinterpret_cast<const char*>(data + at), length);
        at += length;
        for (size_t i = before; i < documents.size(); ++i) {
            FUZZ_CHECK(documents[i].size() <= korb::rtsp::MetadataJoiner::kMaxDocumentBytes,
                       "a document is bounded");
            FUZZ_CHECK(!Blank(documents[i]), "no blank document");
        }
        if (step % 7 == 3) {
            joiner.Reset();  // a reopen in the middle
        }
    }
    // The documents are pieces of what arrived, in order, none twice.
    size_t from = 0;
    for (const std::string& d : documents) {
        const size_t found = received.find(d, from);
        FUZZ_CHECK(found != std::string::npos, "a document is made of received bytes in order");
        from = found + d.size();
    }
    (void)korb::rtsp::MetadataJoiner::ClosesRootElement(
        std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
