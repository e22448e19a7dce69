#include "doctor_report.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korb::cli {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string PadRight(std::string text, size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

Json::Value CheckJson(const Check& c, const std::string& secret) {
    Json::Value v(Json::objectValue);
    v["step"] = c.step;
    v["status"] = VerdictName(c.verdict);
    v["figure"] = WithoutSecret(c.figure, secret);
    if (!c.advice.empty()) {
        v["advice"] = WithoutSecret(c.advice, secret);
    }
    for (const std::string& name : c.data.getMemberNames()) {
        const Json::Value& value = c.data[name];
        v[name] = value.isString() ? Json::Value(WithoutSecret(value.asString(), secret)) : value;
    }
    return v;
}

std::string CheckLine(const Check& c, const std::string& indent, const std::string& secret) {
    return indent + PadRight(VerdictName(c.verdict), 6) + PadRight(c.label, 13) +
           WithoutSecret(c.figure, secret);
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kOk:
            return "ok";
        case Verdict::kWarn:
            return "warn";
        case Verdict::kFail:
            return "fail";
    }
    return "fail";
}

Check Ok(const std::string& step, const std::string& label, const std::string& figure) {
    Check c;
    c.step = step;
    c.label = label;
    c.figure = figure;
    return c;
}

Check Warn(const std::string& step, const std::string& label, const std::string& figure,
           const std::string& advice) {
    Check c = Ok(step, label, figure);
    c.verdict = Verdict::kWarn;
    c.advice = advice;
    return c;
}

Check Fail(const std::string& step, const std::string& label, const std::string& figure,
           const std::string& advice) {
    Check c = Ok(step, label, figure);
    c.verdict = Verdict::kFail;
    c.advice = advice;
    return c;
}

Verdict CameraReport::Worst() const {
    Verdict worst = Verdict::kOk;
    for (const Check& c : checks) {
        worst = std::max(worst, c.verdict);
    }
    return worst;
}

int DoctorReport::Count(Verdict verdict) const {
    int n = 0;
    for (const Check& c : steps_) {
        n += c.verdict == verdict ? 1 : 0;
    }
    for (const CameraReport& camera : cameras_) {
        for (const Check& c : camera.checks) {
            n += c.verdict == verdict ? 1 : 0;
        }
    }
    return n;
}

int DoctorReport::ExitStatus() const {
    if (Count(Verdict::kFail) > 0) {
        return 1;
    }
    return Count(Verdict::kWarn) > 0 ? 3 : 0;
}

std::string DoctorReport::FailureSentence() const {
    std::vector<std::string> failed;
    for (const Check& c : steps_) {
        if (c.verdict == Verdict::kFail) {
            failed.push_back(c.label);
        }
    }
    for (const CameraReport& camera : cameras_) {
        for (const Check& c : camera.checks) {
            if (c.verdict == Verdict::kFail) {
                failed.push_back(camera.camera + " " + c.label);
            }
        }
    }
    if (failed.empty()) {
        return std::string();
    }
    std::string text = std::to_string(failed.size()) +
                       (failed.size() == 1 ? " check failed: " : " checks failed: ");
    for (size_t i = 0; i < failed.size(); ++i) {
        text += (i > 0 ? ", " : "") + failed[i];
    }
    return text;
}

std::vector<std::string> DoctorReport::LinesOf(const Check& c, const std::string& indent,
                                               const std::string& secret) {
    std::vector<std::string> lines = {CheckLine(c, indent, secret)};
    if (!c.advice.empty()) {
        lines.push_back(indent + std::string(19, ' ') + WithoutSecret(c.advice, secret));
    }
    return lines;
}

std::vector<std::string> DoctorReport::LinesOf(const CameraReport& camera,
                                               const std::string& secret) {
    std::vector<std::string> lines = {
        WithoutSecret(camera.camera + (camera.name.empty() ? "" : " " + camera.name), secret)};
    for (const Check& c : camera.checks) {
        for (const std::string& line : LinesOf(c, "  ", secret)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> DoctorReport::TextLines(const std::string& secret) const {
    std::vector<std::string> lines;
    for (const Check& c : steps_) {
        for (const std::string& line : LinesOf(c, "", secret)) {
            lines.push_back(line);
        }
    }
    for (const CameraReport& camera : cameras_) {
        for (const std::string& line : LinesOf(camera, secret)) {
            lines.push_back(line);
        }
    }
    for (const std::string& line : SummaryLines(secret)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> DoctorReport::SummaryLines(const std::string& secret) const {
    std::vector<std::string> lines;
    if (!cameras_.empty()) {
        // The summary table: one row per camera, columns as wide as their widest cell.
        std::vector<std::string> columns = {"camera", "result"};
        for (const SummaryCell& cell : cameras_.front().row) {
            columns.push_back(cell.column);
        }
        std::vector<std::vector<std::string>> rows;
        for (const CameraReport& camera : cameras_) {
            std::vector<std::string> row = {camera.camera, VerdictName(camera.Worst())};
            for (const SummaryCell& cell : camera.row) {
                row.push_back(WithoutSecret(cell.value, secret));
            }
            row.resize(columns.size());
            rows.push_back(row);
        }
        std::vector<size_t> widths(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            widths[i] = columns[i].size();
            for (const auto& row : rows) {
                widths[i] = std::max(widths[i], row[i].size());
            }
        }
        auto render = [&](const std::vector<std::string>& cells) {
            std::string line;
            for (size_t i = 0; i < cells.size(); ++i) {
                line += i + 1 < cells.size() ? PadRight(cells[i], widths[i] + 2) : cells[i];
            }
            return line;
        };
        lines.push_back("");
        lines.push_back(render(columns));
        for (const auto& row : rows) {
            lines.push_back(render(row));
        }
    }
    const int warnings = Count(Verdict::kWarn), failures = Count(Verdict::kFail);
    lines.push_back("");
    lines.push_back("Result: " + std::to_string(Count(Verdict::kOk)) + " ok, " +
                    std::to_string(warnings) + (warnings == 1 ? " warning, " : " warnings, ") +
                    std::to_string(failures) + (failures == 1 ? " failure" : " failures") +
                    " (exit status " + std::to_string(ExitStatus()) + ")");
    return lines;
}

void DoctorReport::FillJson(Json::Value* doc, const std::string& secret) const {
    Json::Value steps(Json::arrayValue);
    for (const Check& c : steps_) {
        steps.append(CheckJson(c, secret));
    }
    (*doc)["steps"] = steps;
    Json::Value cameras(Json::arrayValue);
    for (const CameraReport& camera : cameras_) {
        Json::Value v(Json::objectValue);
        v["camera"] = camera.camera;
        v["name"] = WithoutSecret(camera.name, secret);
        v["status"] = VerdictName(camera.Worst());
        Json::Value checks(Json::arrayValue);
        for (const Check& c : camera.checks) {
            checks.append(CheckJson(c, secret));
        }
        v["checks"] = checks;
        Json::Value summary(Json::objectValue);
        for (const SummaryCell& cell : camera.row) {
            summary[cell.column] = WithoutSecret(cell.value, secret);
        }
        v["summary"] = summary;
        cameras.append(v);
    }
    (*doc)["cameras"] = cameras;
    Json::Value summary(Json::objectValue);
    summary["ok"] = Count(Verdict::kOk);
    summary["warn"] = Count(Verdict::kWarn);
    summary["fail"] = Count(Verdict::kFail);
    (*doc)["summary"] = summary;
    (*doc)["exitStatus"] = ExitStatus();
}

std::string WithoutSecret(const std::string& text, const std::string& secret) {
    std::string out = text;
    // The user part of URLs: scheme://user:password@host.
    size_t from = 0;
    while ((from = out.find("://", from)) != std::string::npos) {
        const size_t authority = from + 3;
        const size_t end = out.find_first_of("/?# \t\r\n", authority);
        const size_t stop = end == std::string::npos ? out.size() : end;
        const size_t at = out.rfind('@', stop == 0 ? 0 : stop - 1);
        if (at != std::string::npos && at >= authority && at < stop) {
            out.erase(authority, at + 1 - authority);
        }
        from = authority;
    }
    if (!secret.empty()) {
        size_t at = 0;
        while ((at = out.find(secret, at)) != std::string::npos) {
            out.replace(at, secret.size(), "***");
            at += 3;
        }
    }
    return out;
}

std::string AuthChallengeView::Param(const std::string& name, bool* found) const {
    for (const auto& p : params) {
        if (p.first == name) {
            if (found != nullptr) {
                *found = true;
            }
            return p.second;
        }
    }
    if (found != nullptr) {
        *found = false;
    }
    return std::string();
}

std::vector<AuthChallengeView> ParseChallenges(const std::vector<std::string>& values) {
    std::vector<AuthChallengeView> out;
    for (const std::string& value : values) {
        size_t at = 0;
        const size_t n = value.size();
        auto skip = [&](const char* what) {
            while (at < n && std::string(what).find(value[at]) != std::string::npos) {
                ++at;
            }
        };
        while (at < n) {
            skip(" \t,");
            const size_t start = at;
            while (at < n && IsTokenChar(value[at])) {
                ++at;
            }
            if (at == start) {
                ++at;  // a character that begins nothing: passed over
                continue;
            }
            const std::string token = value.substr(start, at - start);
            const size_t after = at;
            skip(" \t");
            if (at < n && value[at] == '=' && !out.empty()) {
                ++at;
                skip(" \t");
                std::string param;
                if (at < n && value[at] == '"') {
                    ++at;
                    while (at < n && value[at] != '"') {
                        if (value[at] == '\\' && at + 1 < n) {
                            ++at;
                        }
                        param += value[at++];
                    }
                    ++at;
                } else {
                    const size_t begin = at;
                    while (at < n && value[at] != ',' && value[at] != ' ' && value[at] != '\t') {
                        ++at;
                    }
                    param = value.substr(begin, at - begin);
                }
                out.back().params.emplace_back(Lower(token), param);
            } else {
                // A scheme; a token68 after it (Basic's, rare in challenges) is passed over.
                at = after;
                AuthChallengeView c;
                c.scheme = token;
                out.push_back(c);
            }
        }
    }
    return out;
}

HttpHead ParseHttpHead(const std::string& head) {
    HttpHead h;
    size_t end = head.find("\r\n");
    const std::string first = head.substr(0, end);
    if (first.compare(0, 5, "HTTP/") != 0) {
        return h;
    }
    const size_t space = first.find(' ');
    if (space == std::string::npos || space + 4 > first.size()) {
        return h;
    }
    const std::string code = first.substr(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return h;
    }
    h.status = std::atoi(code.c_str());
    while (end != std::string::npos) {
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (Lower(line.substr(0, colon)) == "www-authenticate") {
            std::string v = line.substr(colon + 1);
            const size_t first_char = v.find_first_not_of(" \t");
            v = first_char == std::string::npos ? std::string() : v.substr(first_char);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
                v.pop_back();
            }
            h.authenticate.push_back(v);
        }
    }
    return h;
}

}  // namespace korb::cli
