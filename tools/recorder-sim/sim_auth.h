#pragma once
// Server side of the recorder's logins: HTTP Digest for LAPI, in the forms
// real recorders, cameras and RFC 7616 servers challenge with, and HTTP Basic
// for the CGI paths. Written on its own, apart from the
// plug-in's client code, so that a mistake in one is not mirrored in the other.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korb::sim {

// Lowercase hexadecimal MD5 and SHA-256 of the bytes of text.
std::string Md5Hex(const std::string& text);
std::string Sha256Hex(const std::string& text);

// Random lowercase hexadecimal text of the given number of digits.
std::string RandomHex(size_t digits);

// Parameters of an "Authorization: Digest ..." value, names lowercased.
// Values may be quoted or bare tokens; a bare token ends at a comma or blank.
// Returns false when the scheme is not Digest.
bool ParseDigestAuthorization(const std::string& value, std::map<std::string, std::string>* params);

// Decodes standard Base64 ("=" padding optional). False on a character
// outside the alphabet.
bool DecodeBase64(const std::string& text, std::string* out);

// The forms of challenge the simulator can send. Each is answered only in
// its own form: a client that ignores what the challenge says is refused.
enum class ChallengeVariant {
    kStandard,        // Digest realm, nonce, qop="auth" (the recorder's own form)
    kBasicFirst,      // a Basic challenge in a header before the Digest one
    kOtherCase,       // scheme and parameter names in other letter case
    kEscapedRealm,    // the realm holds quotes and a backslash, sent escaped
    kNoQop,           // RFC 2069: no qop; the answer must carry no qop, nc or cnonce
    kAuthAndAuthInt,  // qop="auth,auth-int"
    kSha256Only,      // algorithm=SHA-256 and no MD5 challenge
    kMd5Sess,         // algorithm=MD5-sess
    kAuthIntOnly,     // qop="auth-int"
    kBasicOnly,       // Basic realm only, no Digest: LAPI takes Basic credentials alone
};

// "standard", "basic-first", "other-case", "escaped-realm", "no-qop",
// "auth-int-too", "sha256-only", "md5-sess", "auth-int-only", "basic-only".
const char* ChallengeVariantName(ChallengeVariant variant);
bool ParseChallengeVariant(const std::string& name, ChallengeVariant* variant);
// Every name, separated by ", ".
std::string ChallengeVariantNames();

// What a Digest check needs to know of the recorder and of the request.
struct DigestSettings {
    std::string user;
    std::string password;
    std::string realm;
    bool opaque = false;  // challenge carries an opaque that must come back
    std::chrono::milliseconds nonce_lifetime{300000};
    // The Digest challenge tells the nonce lifetime, in whole seconds, as
    // maxage=N (no standard parameter says it; some servers send this one).
    bool tell_lifetime = false;
    ChallengeVariant variant = ChallengeVariant::kStandard;
    // nc as RFC 7616 has it: eight hexadecimal digits, from 00000001, each
    // use of a nonce above the one before; anything else is refused.
    bool strict_nonce_count = false;
};

enum class DigestVerdict {
    kMissing,  // no Authorization, or not Digest
    kRefused,  // wrong user, realm, uri, response, qop, opaque or unknown nonce
    kStale,    // the nonce was ours but has expired
    kAccepted,
};

// Issues nonces and checks Digest answers. Thread-safe.
class DigestAuthenticator {
public:
    DigestAuthenticator();

    // The WWW-Authenticate values for a 401, in order: for the standard form
    // Digest realm, nonce, qop="auth", and opaque when the settings ask for
    // it; stale=TRUE after an expired nonce; maxage=N when it tells the
    // lifetime. Other variants as named; the Basic-only form is one Basic
    // value.
    std::vector<std::string> Challenge(const DigestSettings& settings, bool stale);

    // Checks the Authorization value of a request with this method, target
    // (path with query as on the request line) and body.
    DigestVerdict Verify(const DigestSettings& settings, const std::string& authorization,
                         const std::string& method, const std::string& target,
                         const std::string& body = std::string());

    // The realm the challenge names (the escaped-realm variant adds to it).
    static std::string ChallengeRealm(const DigestSettings& settings);

    const std::string& opaque() const { return opaque_; }

private:
    using Clock = std::chrono::steady_clock;
    void Prune(Clock::time_point now, std::chrono::milliseconds lifetime);

    struct NonceUse {
        Clock::time_point issued;
        unsigned long last_nc = 0;  // the highest nc accepted so far
    };

    std::mutex mutex_;
    std::map<std::string, NonceUse> nonces_;
    std::string opaque_;
};

// True when authorization is "Basic <base64 of user:password>" for these credentials.
bool CheckBasic(const std::string& authorization, const std::string& user,
                const std::string& password);

}  // namespace korb::sim
