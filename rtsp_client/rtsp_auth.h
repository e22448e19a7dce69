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

enum class ChallengeProblem {
    kNone,
    kNoneUsable,      // no Basic, and no Digest with MD5 and a nonce
    kLineBreakOrNul,  // a value holds a CR, an LF or a NUL: the server is not to be answered
};

// Picks one challenge from the WWW-Authenticate values: Digest with MD5 before
// Basic. False when none of them can be answered, or when any of them holds a
// CR, an LF or a NUL (problem, when given, says which).
bool ChooseChallenge(const std::vector<std::string>& values, AuthChallenge* out,
                     ChallengeProblem* problem = nullptr);

// bytes random bytes as lowercase hex.
std::string RandomHex(size_t bytes);

// Lowercase hex MD5 of the text.
std::string Md5Hex(const std::string& text);

// The Authorization value for one request. nc and cnonce are used only with
// qop "auth". Empty when a Digest answer would carry a CR, an LF or a NUL (in
// the user name, the URI or a value of the challenge): the value is always one
// header line.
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
    bool HasChallenge() const { return challenge_.scheme != AuthChallenge::Scheme::kNone; }
    // The accepted challenge is Basic: the password goes out base64-encoded only.
    bool AnswersBasic() const { return challenge_.scheme == AuthChallenge::Scheme::kBasic; }
    // Empty until a challenge has been accepted.
    std::string HeaderFor(const std::string& method, const std::string& uri);

private:
    std::string user_;
    std::string password_;
    AuthChallenge challenge_;
    uint32_t nc_ = 0;
};

}  // namespace korb::rtsp
