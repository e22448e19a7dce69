#include "metadata_joiner.h"

#include <cstring>

#include "rtsp_log.h"

namespace korb::rtsp {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

bool IsNameEnd(char c) {
    return IsSpace(c) || c == '/' || c == '>';
}

// Position after the prolog (declaration, comments, doctype, whitespace), or
// npos when the text ends inside it.
size_t SkipProlog(const std::string& text) {
    size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        i = 3;
    }
    for (;;) {
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i >= text.size()) {
            return std::string::npos;
        }
        const char* close = nullptr;
        if (text.compare(i, 2, "<?") == 0) {
            close = "?>";
        } else if (text.compare(i, 4, "<!--") == 0) {
            close = "-->";
        } else if (text.compare(i, 2, "<!") == 0) {
            close = ">";
        } else {
            return i;
        }
        size_t end = text.find(close, i + 2);
        if (end == std::string::npos) {
            return std::string::npos;
        }
        i = end + strlen(close);
    }
}

bool IsBlank(const std::string& text) {
    for (char c : text) {
        if (!IsSpace(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool MetadataJoiner::ClosesRootElement(const std::string& text) {
    size_t start = SkipProlog(text);
    if (start == std::string::npos || text[start] != '<') {
        return false;
    }
    size_t nameEnd = start + 1;
    while (nameEnd < text.size() && !IsNameEnd(text[nameEnd])) {
        ++nameEnd;
    }
    if (nameEnd == start + 1 || nameEnd >= text.size()) {
        return false;
    }
    std::string name = text.substr(start + 1, nameEnd - start - 1);

    size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1])) {
        --end;
    }
    if (end == 0 || text[end - 1] != '>') {
        return false;
    }
    // A root written as one empty-element tag: <root ... />
    size_t firstClose = text.find('>', nameEnd);
    if (firstClose == std::string::npos) {
        return false;
    }
    if (firstClose + 1 == end && text[firstClose - 1] == '/') {
        return true;
    }
    size_t closeTag = text.rfind("</", end - 1);
    if (closeTag == std::string::npos || closeTag <= start) {
        return false;
    }
    size_t nameStart = closeTag + 2;
    size_t last = end - 1;  // the '>'
    while (last > nameStart && IsSpace(text[last - 1])) {
        --last;
    }
    return text.compare(nameStart, last - nameStart, name) == 0 && last - nameStart == name.size();
}

void MetadataJoiner::Add(int64_t timestamp, const uint8_t* data, size_t size,
                         std::vector<std::string>* done) {
    if (havePending_ && timestamp != timestamp_) {
        Flush(done);
    }
    if (!havePending_ || timestamp != timestamp_) {
        discarding_ = false;
    }
    timestamp_ = timestamp;
    havePending_ = true;
    if (discarding_ || size == 0 || data == nullptr) {
        return;
    }
    if (pending_.size() + size > kMaxDocumentBytes) {
        Log("metadata document over %zu bytes dropped", kMaxDocumentBytes);
        pending_.clear();
        discarding_ = true;
        return;
    }
    pending_.append(reinterpret_cast<const char*>(data), size);
    if (ClosesRootElement(pending_)) {
        Flush(done);
        // Later payloads of the same timestamp start a new document.
        havePending_ = true;
    }
}

void MetadataJoiner::Flush(std::vector<std::string>* done) {
    if (!IsBlank(pending_)) {
        done->push_back(std::move(pending_));
    }
    pending_.clear();
    havePending_ = false;
}

void MetadataJoiner::Reset() {
    pending_.clear();
    havePending_ = false;
    discarding_ = false;
}

}  // namespace korb::rtsp
