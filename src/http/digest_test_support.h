#pragma once
// Test support: an independent check of Digest answers (OpenSSL's MD5, the
// formulas of the Digest RFC) and a scripted recorder that challenges.
#include <map>
#include <string>
#include <vector>

#include "platform/http_test_server.h"

namespace korb {
namespace testing {

std::string OpensslMd5Hex(const std::string& text);
std::string OpensslSha256Hex(const std::string& text);

// The fields of a "Digest a="b", c=d" header value (quotes removed).
std::map<std::string, std::string> ParseDigestFields(const std::string& value);

struct DigestAccount {
    std::string user = "admin";
    std::string password = "Pa55:word";
    std::string realm = "KORB recorder";
    std::string nonce = "5f2a3c4d6e7f8091a2b3c4d5e6f70812";
    std::string opaque;  // sent in the challenge when not empty
};

// The WWW-Authenticate line of a challenge for the account.
std::string ChallengeHeader(const DigestAccount& account);

// True when authorization (the whole header value after "Authorization:")
// is a correct answer for method and the account; *why says what is wrong.
bool CheckDigest(const std::string& authorization, const std::string& method,
                 const DigestAccount& account, std::string* why = nullptr);

}  // namespace testing
}  // namespace korb
