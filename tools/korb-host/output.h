#pragma once
// What a korb-host run prints: text lines for people, or one JSON document
// for scripts (--json), and the status line of live video, which updates in
// place on a terminal and is a plain line per update elsewhere.
#include <cstdio>
#include <string>

#include <json/json.h>

namespace korb::cli {

class Output {
public:
    // Writes to out (text and JSON) and err (failures).
    Output(bool json, FILE* out = stdout, FILE* err = stderr);

    bool json() const { return json_; }
    // The document printed by Finish in JSON mode.
    Json::Value& doc() { return doc_; }

    // One line of text (nothing in JSON mode).
    void Line(const std::string& text);
    // The live status line: in place on a terminal, else one line per call.
    void Status(const std::string& text);
    // Ends an in-place status line so the next text starts on a new line.
    void EndStatus();

    // Prints the document (JSON mode) with "ok" and, on failure, "error";
    // a failure also goes to standard error as "korb-host: <sentence>".
    void Finish(bool ok, const std::string& error);

private:
    const bool json_;
    FILE* out_;
    FILE* err_;
    const bool terminal_;
    bool statusOpen_ = false;
    Json::Value doc_{Json::objectValue};
};

// Renders a JSON value the way korb-host prints it (two-space indent), always
// as valid UTF-8.
std::string RenderJson(const Json::Value& value);

// The text with every byte sequence that is not UTF-8 shown as U+FFFD (one
// for each maximal part of a sequence, as the Unicode standard recommends).
// Recorder texts are bytes in whatever code page the recorder uses.
std::string ValidUtf8(const std::string& text);

}  // namespace korb::cli
