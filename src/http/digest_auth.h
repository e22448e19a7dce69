#pragma once
// The Digest answer (MD5, quality of protection "auth") to a recorder's 401,
// computed by the plug-in itself, and the nonce count that feeds it.
#include <atomic>
#include <cstdint>
#include <string>

#include "http/http_handler.h"

namespace korb {

// Method names: the one the handler sends (HEAD, LINK and UNLINK go out as
// GET; only POST and PUT carry a body) and the platform's name for a number.
const char* HandlerMethodName(HttpVerb verb);
const char* PlatformMethodName(HttpVerb verb);
bool VerbCarriesBody(HttpVerb verb);

// Standard servers count nc in eight digits and refuse a ninth, so the count
// used for nc and cnonce wraps to 0 here.
constexpr uint32_t kNonceCountWrap = 100000000u;

// A nonce count taken and advanced in one atomic step, so two headers never
// share a value and the nc and cnonce of one header always agree.
class DigestNonceCount {
public:
    constexpr DigestNonceCount() = default;
    uint32_t Take();
    uint32_t Peek() const { return value_.load(); }
    void Set(uint32_t value) { value_.store(value % kNonceCountWrap); }

private:
    std::atomic<uint32_t> value_{0};
};

// The quoted value of name="..." in the raw header text: from just after the
// first occurrence of name=" (case-sensitive) to the next double quote.
// Empty, and *found false, when either is missing.
std::string ChallengeValue(const std::string& raw_headers, const char* name, bool* found = nullptr);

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
    uint32_t count = 0;         // the taken nonce count
    std::string cnonce_random;  // 30 lowercase hex digits
    DigestHeaderForm form = DigestHeaderForm::kHandler;
};

// The complete header line without a line end ("Authorization: Digest ...").
// A challenge with an opaque value gets it back unchanged at the end.
std::string ComposeDigestAuthorization(const DigestInput& input);

// 30 lowercase hex digits from the system's random source.
std::string DigestCnonceRandom();

// Takes one count from counter and builds the header for request.
std::string BuildDigestAuthorizationText(const std::string& raw_headers, const std::string& uri,
                                         const char* method, const Http_Request& request,
                                         DigestNonceCount& counter, DigestHeaderForm form);

}  // namespace korb
