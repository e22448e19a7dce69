#pragma once
// Answers to an RTSP server's authentication challenge: Digest (RFC 2617,
// MD5, with or without qop "auth") or Basic, whichever the server asks for.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::rtsp {

struct AuthChallenge {
    enum class Scheme { kNone, kBasic, kDigest };
    Scheme scheme = Scheme::kNone;
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qopAuth = false;  // the server offers qop "auth"
    bool stale = false;    // the nonce expired; the credentials were right
};

// Picks one challenge from the WWW-Authenticate values: Digest with MD5 before
// Basic. False when none of them can be answered.
bool ChooseChallenge(const std::vector<std::string>& values, AuthChallenge* out);

// Lowercase hex MD5 of the text.
std::string Md5Hex(const std::string& text);

// The Authorization value for one request. nc and cnonce are used only with
// qop "auth".
std::string AuthorizationValue(const AuthChallenge& challenge, const std::string& user,
                               const std::string& password, const std::string& method,
                               const std::string& uri, uint32_t nc, const std::string& cnonce);

// Keeps the credentials and the last challenge and answers every request of a
// session; counts the nonce uses.
class RtspAuthorizer {
public:
    void SetCredentials(const std::string& user, const std::string& password);
    bool HasCredentials() const { return !user_.empty(); }
    void Accept(const AuthChallenge& challenge);
    // Empty until a challenge has been accepted.
    std::string HeaderFor(const std::string& method, const std::string& uri);

private:
    std::string user_;
    std::string password_;
    AuthChallenge challenge_;
    uint32_t nc_ = 0;
};

}  // namespace korb::rtsp
