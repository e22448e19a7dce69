#include "output.h"

#include <unistd.h>

#include <memory>
#include <sstream>

namespace korb::cli {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at text[at], or 0 with *part the
// number of its leading bytes that could still begin one.
size_t SequenceAt(const std::string& text, size_t at, size_t* part) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *part = 1;
    if (lead < 0x80) {
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) {
            return 0;
        }
        const unsigned char c = byte(at + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return 0;
        }
        *part = k + 1;
    }
    return length;
}

Json::Value WithValidUtf8(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue:
            return Json::Value(ValidUtf8(value.asString()));
        case Json::arrayValue: {
            Json::Value out(Json::arrayValue);
            for (const Json::Value& item : value) {
                out.append(WithValidUtf8(item));
            }
            return out;
        }
        case Json::objectValue: {
            Json::Value out(Json::objectValue);
            for (const std::string& name : value.getMemberNames()) {
                out[ValidUtf8(name)] = WithValidUtf8(value[name]);
            }
            return out;
        }
        default:
            return value;
    }
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t part = 1;
        const size_t length = SequenceAt(text, at, &part);
        if (length > 0) {
            out.append(text, at, length);
            at += length;
        } else {
            out += kReplacement;
            at += part;
        }
    }
    return out;
}

Output::Output(bool json, FILE* out, FILE* err)
    : json_(json), out_(out), err_(err), terminal_(isatty(fileno(out)) == 1) {}

void Output::Line(const std::string& text) {
    if (json_) {
        return;
    }
    EndStatus();
    std::fprintf(out_, "%s\n", ValidUtf8(text).c_str());
    std::fflush(out_);
}

void Output::Status(const std::string& text) {
    if (json_) {
        return;
    }
    if (terminal_) {
        // Carriage return and erase to the end of the line: one line updating.
        std::fprintf(out_, "\r%s\033[K", ValidUtf8(text).c_str());
        statusOpen_ = true;
    } else {
        std::fprintf(out_, "%s\n", ValidUtf8(text).c_str());
    }
    std::fflush(out_);
}

void Output::EndStatus() {
    if (statusOpen_) {
        std::fprintf(out_, "\n");
        std::fflush(out_);
        statusOpen_ = false;
    }
}

void Output::Finish(bool ok, const std::string& error) {
    EndStatus();
    if (json_) {
        doc_["ok"] = ok;
        if (!ok) {
            doc_["error"] = error;
        }
        std::fprintf(out_, "%s\n", RenderJson(doc_).c_str());
        std::fflush(out_);
    }
    if (!ok) {
        std::fprintf(err_, "korb-host: %s\n", ValidUtf8(error).c_str());
        std::fflush(err_);
    }
}

std::string RenderJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, WithValidUtf8(value));
}

}  // namespace korb::cli
