#include "login_diagnosis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korb::cli {
namespace {

// The plug-in's lines of a login as they come, and what korb-host makes of them.
TEST(LoginDiagnosisTest, TheFirstLineThatNamesAProblemDecides) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        LoginProblem problem;
        const char* sentence;  // part of the sentence
    };
    const std::string start =
        "[DX-KORB] LAPI Start, Command: 407, IP:127.0.0.1 , Ch:1, Stream:0, Count:1\n";
    const Case cases[] = {
        {"nothing wrong",
         {start, "[DX-KORB] Login OK. IP=127.0.0.1, Index=0\n"},
         LoginProblem::kNone,
         ""},
        {"time-out",
         {start, "Operation timed out after 20001 milliseconds with 0 bytes received\n"},
         LoginProblem::kTimedOut,
         "did not answer in time: Operation timed out after 20001 milliseconds"},
        {"connect time-out",
         {start, "Connection timed out after 5001 milliseconds\n"},
         LoginProblem::kTimedOut,
         "did not answer in time"},
        {"final 401",
         {start, "[DX-KORB] HTTP request failed with status code 401 after authentication\n"},
         LoginProblem::kCredentialsRefused,
         "refused the credentials of user admin"},
        {"two stale nonces",
         {start, "[DX-KORB] The recorder's nonce went stale; answering its new one\n",
          "[DX-KORB] The recorder called its new nonce stale too\n",
          "[DX-KORB] HTTP request failed with status code 401 after authentication\n"},
         LoginProblem::kStaleTwice,
         "took two nonces in a row for stale"},
        {"answer too big",
         {start, "[DX-KORB] The recorder's answer of 9437184 bytes exceeds the limit of 8388608\n"},
         LoginProblem::kTooBig,
         "sent an answer too big for the plug-in: The recorder's answer of 9437184 bytes"},
        {"not an envelope",
         {start, "[DX-KORB] LAPI Command 407: the answer is not a JSON envelope\n"},
         LoginProblem::kNotLapi,
         "did not answer in LAPI"},
        {"another status",
         {start, "[DX-KORB] HTTP request failed with status code 404\n"},
         LoginProblem::kNotLapi,
         "status code 404"},
        {"refused port",
         {start, "Couldn't connect to server\n"},
         LoginProblem::kUnreachable,
         "cannot reach the recorder at 192.0.2.10:80"},
        {"Digest form not spoken",
         {start,
          "[DX-KORB] The recorder's Digest challenge is not supported (algorithm=MD5-sess, "
          "qop=auth)\n"},
         LoginProblem::kDigestUnsupported,
         "(algorithm=MD5-sess, qop=auth)"},
        {"Basic only",
         {start,
          "[DX-KORB] The recorder offers no Digest challenge, only Basic; the plug-in answers "
          "Digest alone and never sends the password in clear text\n",
          "[DX-KORB] Login failed for 127.0.0.1\n"},
         LoginProblem::kNoDigest,
         "offers no login the plug-in answers: The recorder offers no Digest challenge, only "
         "Basic; the plug-in answers Digest alone and never sends the password in clear text"},
        {"reset",
         {start, "Recv failure: Connection reset by peer\n"},
         LoginProblem::kBrokenOff,
         "broke its answer off"},
        {"the first of two",
         {start, "Operation timed out after 20001 milliseconds with 0 bytes received\n",
          "[DX-KORB] LAPI Command 405: the answer is not a JSON envelope\n"},
         LoginProblem::kTimedOut,
         "in time"},
    };
    for (const Case& c : cases) {
        const LoginDiagnosis d = DiagnoseLogin(c.lines);
        EXPECT_EQ(d.problem, c.problem) << c.what;
        const std::string sentence = ProblemSentence(d, "192.0.2.10:80", "admin");
        EXPECT_NE(sentence.find(c.sentence), std::string::npos) << c.what << ": " << sentence;
        EXPECT_EQ(sentence.empty(), c.problem == LoginProblem::kNone) << c.what;
        EXPECT_EQ(sentence.find('\n'), std::string::npos) << c.what;
    }
}

TEST(LoginDiagnosisTest, MissingCameraInformationIsReadFromItsLine) {
    const LoginDiagnosis d = DiagnoseLogin(
        {"Operation timed out after 1001 milliseconds with 0 bytes received\n",
         "[DX-KORB] Login 127.0.0.1: camera information incomplete, missing model, firmware, "
         "MAC addresses, inputs and outputs\n"});
    EXPECT_EQ(d.missingInfo, "model, firmware, MAC addresses, inputs and outputs");
}

}  // namespace
}  // namespace korb::cli
