#pragma once
// What went wrong in a login (or a profile query), read from the plug-in's
// debug lines of that step: the host itself only hears "refused" or
// "failed", but the lines say which.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli {

enum class LoginProblem {
    kNone,
    kUnreachable,         // no connection to the recorder's port
    kCredentialsRefused,  // 401 again after the Digest answer
    kStaleTwice,          // the nonce went stale, and the new one too
    kDigestUnsupported,   // a Digest form the plug-in does not speak
    kNoDigest,            // no Digest offered at all (Basic only, ...): never answered
    kTooBig,              // an answer past the plug-in's bound
    kNotLapi,             // an answer that is not a LAPI envelope, or another status
    kTimedOut,            // no (complete) answer within the time-out
    kBrokenOff,           // the connection broke off during the answer
};

struct LoginDiagnosis {
    LoginProblem problem = LoginProblem::kNone;
    std::string detail;  // the line that says it, without prefix and line end
    // The parts of the camera information the recorder did not give (a
    // login that went through all the same); empty when complete.
    std::string missingInfo;
    // The recorder's StatusCode of the first refused LAPI command (50801
    // wrong user or password, 50808 user locked); 0 when none was refused.
    int32_t refusalCode = 0;
};

// The first line that names a problem decides.
LoginDiagnosis DiagnoseLogin(const std::vector<std::string>& lines);

// One sentence for a failed login or query of the recorder at where; empty
// when the lines name no problem.
std::string ProblemSentence(const LoginDiagnosis& diagnosis, const std::string& where,
                            const std::string& user);

}  // namespace korb::cli
