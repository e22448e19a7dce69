#pragma once
// What korb-host doctor found: one check per step (ok, warn, fail) with its
// figure and, on a problem, one sentence of cause and remedy; the cameras'
// checks and a summary row each; the exit status; the text and the JSON
// document of it all. No network and no plug-in here.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

namespace korb::cli {

enum class Verdict { kOk, kWarn, kFail };

const char* VerdictName(Verdict verdict);  // "ok", "warn", "fail"

struct Check {
    std::string step;   // short name, also the JSON "step": "connect", "rtsp", ...
    std::string label;  // as printed: "connect", "RTSP", ...
    Verdict verdict = Verdict::kOk;
    std::string figure;                   // what was found
    std::string advice;                   // on a problem: cause and remedy in one sentence
    Json::Value data{Json::objectValue};  // the figures for --json
};

Check Ok(const std::string& step, const std::string& label, const std::string& figure);
Check Warn(const std::string& step, const std::string& label, const std::string& figure,
           const std::string& advice);
Check Fail(const std::string& step, const std::string& label, const std::string& figure,
           const std::string& advice);

// One column of a camera's summary row.
struct SummaryCell {
    const char* column;
    std::string value;
};

struct CameraReport {
    std::string camera;  // "CH1_0"
    std::string name;    // as the recorder names the channel
    std::vector<Check> checks;
    std::vector<SummaryCell> row;  // summary columns in order
    Json::Value data{Json::objectValue};
    Verdict Worst() const;
};

class DoctorReport {
public:
    void Add(Check check) { steps_.push_back(std::move(check)); }
    void Add(CameraReport camera) { cameras_.push_back(std::move(camera)); }
    const std::vector<Check>& steps() const { return steps_; }
    const std::vector<CameraReport>& cameras() const { return cameras_; }

    // Counted over the steps and every camera's checks.
    int Count(Verdict verdict) const;
    // 0 all ok, 1 something failed, 3 only warnings.
    int ExitStatus() const;
    // The failed checks' figures, for the error sentence; empty when none.
    std::string FailureSentence() const;

    // The lines korb-host prints, every text with `secret` replaced by ***:
    // of one step, of one camera, the summary table and the result line, and
    // all of them in that order.
    static std::vector<std::string> LinesOf(const Check& check, const std::string& indent,
                                            const std::string& secret);
    static std::vector<std::string> LinesOf(const CameraReport& camera, const std::string& secret);
    std::vector<std::string> SummaryLines(const std::string& secret) const;
    std::vector<std::string> TextLines(const std::string& secret) const;
    // The same as members of one JSON document (steps, cameras, summary).
    void FillJson(Json::Value* doc, const std::string& secret) const;

private:
    std::vector<Check> steps_;
    std::vector<CameraReport> cameras_;
};

// The text with every occurrence of secret (when not empty) replaced by ***
// and the user part of every URL ("rtsp://user:pass@host") dropped.
std::string WithoutSecret(const std::string& text, const std::string& secret);

// One challenge of a WWW-Authenticate value: the scheme and its parameters
// in the order sent, names lowercased, quoted values unescaped.
struct AuthChallengeView {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    // The value of a parameter (empty when absent); *found says whether it was.
    std::string Param(const std::string& name, bool* found = nullptr) const;
};

// Every challenge of the WWW-Authenticate values (one value may hold several).
std::vector<AuthChallengeView> ParseChallenges(const std::vector<std::string>& values);

// The head of an HTTP answer: status code (0 when the first line is not
// HTTP) and the values of the named header, in order.
struct HttpHead {
    int status = 0;
    std::vector<std::string> authenticate;  // WWW-Authenticate values
};
HttpHead ParseHttpHead(const std::string& head);

}  // namespace korb::cli
