/*
 * Turns the log lines of a login attempt into a diagnosis and then into one English sentence for
 * the user. DiagnoseLogin walks the lines in order and matches fixed phrases in them, so the
 * result depends on the exact wording of those messages. ProblemSentence takes the resulting
 * problem and detail, while the missing information and the refusal code stay in the struct for
 * the caller. No state is kept between calls.
 */
#include "login_diagnosis.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace korb::cli {
namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Only the text is lowered, so part must already be lower case or it can never match. The cast to
// unsigned char matters because tolower is undefined for negative char values.
bool ContainsNoCase(std::string text, const char* part) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Contains(text, part);
}

// The line without its "[DX-KORB] " prefix and its line end.
std::string Detail(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    // At most one prefix is removed, and a line without any comes back whole apart from its line
    // end: "[DX-KORB] Connection refused\r\n" becomes "Connection refused".
    for (const char* prefix : {"[DX-KORB] ", "[DX_KORB] ", "[DX-UKORB] "}) {
        const std::string p = prefix;
        if (line.compare(0, p.size(), p) == 0) {
            return line.substr(p.size());
        }
    }
    return line;
}

// The first matching test wins, so the order of the tests is part of the result. A line with both
// "Failed to establish HTTP connection" and "timed out" gives kTimedOut, not kUnreachable.
LoginProblem ProblemOf(const std::string& line) {
    if (ContainsNoCase(line, "timed out")) {
        return LoginProblem::kTimedOut;
    }
    if (Contains(line, "exceeds the limit of")) {
        return LoginProblem::kTooBig;
    }
    if (Contains(line, "called its new nonce stale too")) {
        return LoginProblem::kStaleTwice;
    }
    // Must stay ahead of the general "HTTP request failed with status code" test below, which also
    // matches this text and would turn a refused password into kNotLapi.
    if (Contains(line, "HTTP request failed with status code 401 after authentication")) {
        return LoginProblem::kCredentialsRefused;
    }
    if (Contains(line, "Digest challenge is not supported")) {
        return LoginProblem::kDigestUnsupported;
    }
    if (Contains(line, "offers no Digest challenge")) {
        return LoginProblem::kNoDigest;
    }
    if (Contains(line, "the answer is not a JSON envelope") ||
        Contains(line, "HTTP request failed with status code")) {
        return LoginProblem::kNotLapi;
    }
    if (Contains(line, "Failed to establish HTTP connection") ||
        Contains(line, "Couldn't connect") || Contains(line, "Connection refused") ||
        Contains(line, "ConnectTest Failed") || Contains(line, "Failed to get IP from DNS") ||
        Contains(line, "Could not resolve")) {
        return LoginProblem::kUnreachable;
    }
    if (Contains(line, "Recv failure") || Contains(line, "transfer closed") ||
        Contains(line, "Connection reset") || Contains(line, "Empty reply from server")) {
        return LoginProblem::kBrokenOff;
    }
    return LoginProblem::kNone;
}

}  // namespace

LoginDiagnosis DiagnoseLogin(const std::vector<std::string>& lines) {
    LoginDiagnosis d;
    for (const std::string& line : lines) {
        // The first line that names something missing wins; the 8 skips the length of "missing ",
        // leaving just what follows it.
        if (d.missingInfo.empty() && Contains(line, "camera information incomplete, missing ")) {
            const std::string detail = Detail(line);
            d.missingInfo = detail.substr(detail.find("missing ") + 8);
        }
        // Both numbers must parse, and only the second is kept: "refused: ResponseCode 4,
        // StatusCode 9" sets refusalCode to 9. Zero doubles as "not found yet", so a StatusCode of
        // 0 lets a later line set the code.
        const size_t refused = line.find("refused: ResponseCode ");
        int response = 0, status = 0;
        if (d.refusalCode == 0 && refused != std::string::npos &&
            std::sscanf(line.c_str() + refused, "refused: ResponseCode %d, StatusCode %d",
                        &response, &status) == 2) {
            d.refusalCode = status;
        }
        // The earliest line with a known problem decides, whatever later lines say; the order
        // inside ProblemOf ranks phrases only within one line.
        if (d.problem == LoginProblem::kNone) {
            const LoginProblem problem = ProblemOf(line);
            if (problem != LoginProblem::kNone) {
                d.problem = problem;
                d.detail = Detail(line);
            }
        }
    }
    return d;
}

// Empty when there is no problem, so a caller can test for that.
std::string ProblemSentence(const LoginDiagnosis& d, const std::string& where,
                            const std::string& user) {
    const std::string recorder = "the recorder at " + where;
    switch (d.problem) {
        case LoginProblem::kNone:
            return std::string();
        case LoginProblem::kUnreachable:
            return "cannot reach " + recorder + ": " + d.detail;
        case LoginProblem::kCredentialsRefused:
            return recorder + " refused the credentials of user " + user +
                   " (it answered the Digest login with 401 again: wrong user name or password)";
        case LoginProblem::kStaleTwice:
            return recorder +
                   " took two nonces in a row for stale (is its clock or its nonce "
                   "lifetime wrong?): " +
                   d.detail;
        case LoginProblem::kDigestUnsupported:
            return recorder + " asks for a Digest login the plug-in does not speak: " + d.detail;
        case LoginProblem::kNoDigest:
            return recorder + " offers no login the plug-in answers: " + d.detail;
        case LoginProblem::kTooBig:
            return recorder + " sent an answer too big for the plug-in: " + d.detail;
        case LoginProblem::kNotLapi:
            return recorder + " did not answer in LAPI (is it a KORB recorder, and " + where +
                   " its web port?): " + d.detail;
        case LoginProblem::kTimedOut:
            return recorder + " did not answer in time: " + d.detail;
        case LoginProblem::kBrokenOff:
            return recorder + " broke its answer off: " + d.detail;
    }
    // Reached only if problem holds a value that no case names.
    return std::string();
}

}  // namespace korb::cli
