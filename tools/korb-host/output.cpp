#include "output.h"

#include <unistd.h>

#include <memory>
#include <sstream>

namespace korb::cli {

Output::Output(bool json, FILE* out, FILE* err)
    : json_(json), out_(out), err_(err), terminal_(isatty(fileno(out)) == 1) {}

void Output::Line(const std::string& text) {
    if (json_) {
        return;
    }
    EndStatus();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void Output::Status(const std::string& text) {
    if (json_) {
        return;
    }
    if (terminal_) {
        // Carriage return and erase to the end of the line: one line updating.
        std::fprintf(out_, "\r%s\033[K", text.c_str());
        statusOpen_ = true;
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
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
        std::fprintf(err_, "korb-host: %s\n", error.c_str());
        std::fflush(err_);
    }
}

std::string RenderJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace korb::cli
