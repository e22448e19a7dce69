#pragma once
// Joins the RTP payloads of the metadata track into whole documents.
//
// libavformat hands over one packet per RTP packet and hides the marker bit,
// so the RTP rule is applied by timestamp: every payload with the same
// timestamp belongs to one document. A document is complete
//   - as soon as its text closes the root element it opened (the usual case:
//     "</tt:MetadataStream>"), without waiting for the next document, or
//   - when a payload with another timestamp arrives; what was pending is then
//     delivered as it stands (a server that does not send XML, or lost the
//     closing part).
// Whitespace-only remainders are dropped; a document that grows beyond
// kMaxDocumentBytes is discarded up to the next timestamp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korb::rtsp {

class MetadataJoiner {
public:
    static constexpr size_t kMaxDocumentBytes = 1 << 20;

    // Adds one payload; appends every document it completes to `done`.
    void Add(int64_t timestamp, const uint8_t* data, size_t size, std::vector<std::string>* done);

    // Forgets the pending part (the stream was reopened).
    void Reset();

    // True when `text` is XML whose root element is closed at its end.
    static bool ClosesRootElement(const std::string& text);

private:
    void Flush(std::vector<std::string>* done);

    std::string pending_;
    int64_t timestamp_ = 0;
    bool havePending_ = false;
    bool discarding_ = false;
};

}  // namespace korb::rtsp
