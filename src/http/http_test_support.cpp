#include "http/http_test_support.h"

#include "platform/text.h"

namespace korb {
namespace testing {

ScriptedRecorder::ScriptedRecorder(std::vector<ScriptedAnswer> answers)
    : answers_(std::move(answers)), server_([this](const ReceivedRequest&) {
          std::lock_guard<std::mutex> lock(mutex_);
          size_t i = next_ < answers_.size() ? next_++ : answers_.size() - 1;
          return answers_[i];
      }) {}

DigestRecorder::DigestRecorder(DigestAccount account, std::string body)
    : account_(std::move(account)),
      body_(std::move(body)),
      server_([this](const ReceivedRequest& r) {
          std::string authorization = r.Header("Authorization");
          if (!authorization.empty() && CheckDigest(authorization, r.method, account_)) {
              return Ok(body_);
          }
          return Challenge(account_);
      }) {}

ScriptedAnswer Ok(const std::string& body) {
    ScriptedAnswer a;
    a.status = 200;
    a.body = body;
    a.headers = {"Content-Type: application/json"};
    return a;
}

ScriptedAnswer Status(int status, const std::string& body) {
    ScriptedAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

ScriptedAnswer Challenge(const DigestAccount& account, bool close) {
    ScriptedAnswer a;
    a.status = 401;
    a.headers = {ChallengeHeader(account)};
    a.body = "<html>401</html>";
    a.close = close;
    return a;
}

void AimAt(Http_Request* request, int port, const DigestAccount& account) {
    CopyTerminated(request->IP, "127.0.0.1");
    CopyTerminated(request->UserName, account.user.c_str());
    CopyTerminated(request->Password, account.password.c_str());
    request->Port = port;
    request->URL = LapiUrl(port);
}

std::wstring LapiUrl(int port, const std::string& path) {
    return Widen("http://127.0.0.1:" + std::to_string(port) + path);
}

}  // namespace testing
}  // namespace korb
