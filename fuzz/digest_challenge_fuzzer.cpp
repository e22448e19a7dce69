// The recorder's 401 challenge: the raw header text goes through the
// challenge parser and into the Digest answer the plug-in sends back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "http/digest_auth.h"
#include "http/http_handler_imp.h"
#include "platform/text.h"

namespace {

// Reads the literal text at *at.
bool Literal(const std::string& s, size_t* at, const char* text) {
    const size_t n = std::strlen(text);
    if (s.compare(*at, n, text) != 0) {
        return false;
    }
    *at += n;
    return true;
}

// Reads at least min and at most max characters of a class at *at.
template <class Pred>
bool Run(const std::string& s, size_t* at, size_t min, size_t max, Pred pred) {
    size_t n = 0;
    while (*at + n < s.size() && n < max && pred(s[*at + n])) {
        ++n;
    }
    *at += n;
    return n >= min;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A quoted-string's content up to its closing quote (backslash pairs
// included), then the quote.
bool QuotedRest(const std::string& s, size_t* at) {
    while (*at < s.size() && s[*at] != '"') {
        *at += s[*at] == '\\' && *at + 1 < s.size() ? 2 : 1;
    }
    return Literal(s, at, "\"");
}

// The header's end from at: response (as long as its hash), then qop, nc and
// cnonce when the challenge has qop, and an optional opaque, each in its
// form, up to the very end of the header.
bool TailAt(const std::string& h, size_t at, size_t hash_digits, bool qop) {
    if (!Literal(h, &at, " response=\"") || !Run(h, &at, hash_digits, hash_digits, IsHex) ||
        !Literal(h, &at, "\"")) {
        return false;
    }
    if (qop && !(Literal(h, &at, ", qop=auth, nc=") && Run(h, &at, 8, 8, IsDigit) &&
                 Literal(h, &at, ", cnonce=\"") && Run(h, &at, 30, 30, IsHex) &&
                 Run(h, &at, 2, 10, IsDigit) && Literal(h, &at, "\""))) {
        return false;
    }
    return at == h.size() ||
           (Literal(h, &at, ", opaque=\"") && QuotedRest(h, &at) && at == h.size());
}

// The recorder's values may hold anything, even text that looks like the
// tail; one of the places must be the real one.
bool HasWellFormedTail(const std::string& header, size_t hash_digits, bool qop) {
    for (size_t at = header.rfind(" response=\""); at != std::string::npos;
         at = at == 0 ? std::string::npos : header.rfind(" response=\"", at - 1)) {
        if (TailAt(header, at, hash_digits, qop)) {
            return true;
        }
    }
    return false;
}

std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        if (c != '\r' && c != '\n' && c != '\0') {
            out.push_back(c);
        }
    }
    return out;
}

void CheckHeader(const std::string& raw, korb::DigestHeaderForm form, uint32_t count) {
    korb::DigestInput in;
    in.raw_headers = raw;
    in.uri = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
    in.method = "GET";
    in.user = "admin";
    in.password = "fuzz-password";
    in.count = count;
    in.cnonce_random = "0123456789abcdef0123456789abcd";
    in.form = form;
    std::string refused;
    const std::string header = korb::ComposeDigestAuthorization(in, &refused);

    korb::DigestChallenge chosen;
    const bool answerable =
        korb::ChooseDigestChallenge(korb::ParseAuthChallenges(raw), &chosen, nullptr);
    FUZZ_CHECK(answerable == !header.empty(), "a header exactly for an answerable challenge");
    if (header.empty()) {
        FUZZ_CHECK(!refused.empty(), "a refusal names what was offered");
        return;
    }

    // The answer goes out as one header line: nothing the recorder writes
    // into its challenge may end it early or start another header.
    FUZZ_CHECK(header.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
               "the Digest header is one line");
    FUZZ_CHECK(
        header.rfind("Authorization: Digest username=\"admin\", realm=\"" + Quoted(chosen.realm) +
                         "\", nonce=\"" + Quoted(chosen.nonce) + "\", uri=\"",
                     0) == 0,
        "the header starts with the user name, the realm and the nonce, quoted");
    const bool sha256 = chosen.algorithm == korb::DigestAlgorithm::kSHA256;
    FUZZ_CHECK(header.find(sha256 ? "algorithm=SHA-256, response=\""
                                  : "algorithm=MD5, response=\"") != std::string::npos,
               "the algorithm is the one the hash was made with");
    FUZZ_CHECK(HasWellFormedTail(header, sha256 ? 64 : 32, chosen.qop_auth),
               "response, nc and cnonce keep their forms");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) {
        return 0;
    }
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const uint32_t count = size > 0 ? data[0] * 1000003u : 0;
    CheckHeader(raw, korb::DigestHeaderForm::kHandler, count);
    CheckHeader(raw, korb::DigestHeaderForm::kRequestHandler, count);

    // The handler's wide entry point: the platform's text converted and back.
    korb::Http_Request request;
    std::snprintf(request.UserName, sizeof(request.UserName), "admin");
    std::snprintf(request.Password, sizeof(request.Password), "fuzz-password");
    const std::wstring wide = korb::GetHttpHandlerImp().BuildDigestAuthorization(
        korb::Widen(raw), L"/LAPI/V1.0/System/DeviceInfo", korb::HTTP_VERB_GET, &request);
    FUZZ_CHECK(wide.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos,
               "the handler's Digest header is one line");
    return 0;
}
