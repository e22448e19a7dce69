#pragma once
// The Digest answer to a recorder's 401, computed by the plug-in itself: the
// challenge read as RFC 7616 servers write it, the answer in MD5 (or SHA-256
// where that is all the server offers) with qop auth or the RFC 2069 form,
// and the nonce count that feeds it.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/http_handler.h"

namespace korb {

// Method names: the one the handler sends (HEAD, LINK and UNLINK go out as
// GET; only POST and PUT carry a body) and the platform's name for a number.
const char* HandlerMethodName(HttpVerb verb);
const char* PlatformMethodName(HttpVerb verb);
bool VerbCarriesBody(HttpVerb verb);

// nc has eight digits and counts from 00000001 (a server takes 00000000
// for a replay); standard servers refuse a ninth digit, so the count used for
// nc and cnonce goes from 1 to 99999999 and then starts at 1 again.
constexpr uint32_t kNonceCountWrap = 100000000u;

// A nonce count taken and advanced in one atomic step, so two headers never
// share a value and the nc and cnonce of one header always agree.
class DigestNonceCount {
public:
    constexpr DigestNonceCount() = default;
    uint32_t Take();
    uint32_t Peek() const { return value_.load(); }
    // The next count to take; 0 and values past the wrap map into 1..99999999.
    void Set(uint32_t value);

private:
    std::atomic<uint32_t> value_{1};
};

// One challenge of a WWW-Authenticate header: its scheme as sent and its
// parameters in order, names in lowercase, quoted values unescaped.
struct AuthChallenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    std::string token68;  // the scheme's single token instead of parameters

    // The first parameter of that (lowercase) name, or null.
    const std::string* Find(const char* name) const;
};

// Every challenge of every WWW-Authenticate header in the raw header text
// (status line and header lines, ended by CR LF or LF; continuation lines
// joined). Header and scheme names are compared without regard to case.
std::vector<AuthChallenge> ParseAuthChallenges(const std::string& raw_headers);

enum class DigestAlgorithm { kMD5, kSHA256 };

// The Digest challenge the plug-in answers.
struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool has_opaque = false;
    DigestAlgorithm algorithm = DigestAlgorithm::kMD5;
    // "auth" among the offered qop values; false for a challenge without qop,
    // answered the RFC 2069 way (no qop, nc or cnonce).
    bool qop_auth = true;
    bool stale = false;  // stale=true: the previous nonce expired
};

// Chooses among the Digest challenges: the first that offers MD5 (named or
// by default) with qop auth or without qop; else the first such with SHA-256.
// A 401 without any challenge gets an answer with empty values (the
// recorder's answer to it decides). False when every Digest challenge asks
// for what the plug-in does not answer (-sess algorithms, auth-int only,
// other algorithms); *refused then names each one's algorithm and qop. False
// too when only other schemes are offered (Basic, ...): Basic would carry the
// password in clear text, so it is never answered; *refused then names the
// schemes.
bool ChooseDigestChallenge(const std::vector<AuthChallenge>& challenges, DigestChallenge* chosen,
                           std::string* refused = nullptr);

enum class DigestHeaderForm {
    kHandler,         // "uri=\"...\",algorithm=MD5,"
    kRequestHandler,  // "uri=\"...\", algorithm=MD5," (one blank more)
};

struct DigestInput {
    std::string raw_headers;  // the 401's header lines, each ended by CR LF
    std::string uri;          // the object of the request (path with any query)
    std::string method;       // the method name the request goes out with
    std::string user;
    std::string password;
    uint32_t count = 1;         // the taken nonce count
    std::string cnonce_random;  // 30 lowercase hex digits
    DigestHeaderForm form = DigestHeaderForm::kHandler;
};

// The complete header line without a line end ("Authorization: Digest ...")
// for the chosen challenge. A challenge with an opaque value gets it back
// unchanged at the end.
std::string ComposeDigestAnswer(const DigestChallenge& challenge, const DigestInput& input);

// Parses, chooses and composes; empty (with *refused) when the challenge
// cannot be answered.
std::string ComposeDigestAuthorization(const DigestInput& input, std::string* refused = nullptr);

// 30 lowercase hex digits from the system's random source.
std::string DigestCnonceRandom();

// Builds the header for request, taking one count from counter when the
// challenge has qop auth. Empty when the challenge cannot be answered, after
// a debug line naming its algorithm and qop, or the schemes offered when
// none is Digest.
std::string BuildDigestAuthorizationText(const std::string& raw_headers, const std::string& uri,
                                         const char* method, const Http_Request& request,
                                         DigestNonceCount& counter, DigestHeaderForm form);

// True when the Digest challenge of the raw header text says stale=true.
bool DigestChallengeIsStale(const std::string& raw_headers);

}  // namespace korb
