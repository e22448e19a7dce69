#pragma once
// Server side of the recorder's logins: HTTP Digest (MD5, qop "auth") for
// LAPI and HTTP Basic for the CGI paths. Written on its own, apart from the
// plug-in's client code, so that a mistake in one is not mirrored in the other.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace korb::sim {

// Lowercase hexadecimal MD5 of the bytes of text.
std::string Md5Hex(const std::string& text);

// Random lowercase hexadecimal text of the given number of digits.
std::string RandomHex(size_t digits);

// Parameters of an "Authorization: Digest ..." value, names lowercased.
// Values may be quoted or bare tokens; a bare token ends at a comma or blank.
// Returns false when the scheme is not Digest.
bool ParseDigestAuthorization(const std::string& value, std::map<std::string, std::string>* params);

// Decodes standard Base64 ("=" padding optional). False on a character
// outside the alphabet.
bool DecodeBase64(const std::string& text, std::string* out);

// What a Digest check needs to know of the recorder and of the request.
struct DigestSettings {
    std::string user;
    std::string password;
    std::string realm;
    bool opaque = false;  // challenge carries an opaque that must come back
    std::chrono::milliseconds nonce_lifetime{300000};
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

    // The WWW-Authenticate value for a 401: Digest realm, nonce, qop="auth",
    // and opaque when the settings ask for it; stale=TRUE after an expired nonce.
    std::string Challenge(const DigestSettings& settings, bool stale);

    // Checks the Authorization value of a request with this method and target
    // (path with query as on the request line).
    DigestVerdict Verify(const DigestSettings& settings, const std::string& authorization,
                         const std::string& method, const std::string& target);

    const std::string& opaque() const { return opaque_; }

private:
    using Clock = std::chrono::steady_clock;
    void Prune(Clock::time_point now, std::chrono::milliseconds lifetime);

    std::mutex mutex_;
    std::map<std::string, Clock::time_point> nonces_;  // nonce -> issue time
    std::string opaque_;
};

// True when authorization is "Basic <base64 of user:password>" for these credentials.
bool CheckBasic(const std::string& authorization, const std::string& user,
                const std::string& password);

}  // namespace korb::sim
