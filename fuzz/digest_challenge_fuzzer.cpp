// The recorder's 401 challenge: the raw header text goes through the realm,
// nonce and opaque search and into the Digest answer the plug-in sends back.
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

// The header's end from at: response, qop, nc, cnonce and an optional opaque,
// each in its form, up to the very end of the header.
bool TailAt(const std::string& h, size_t at) {
    return Literal(h, &at, " response=\"") && Run(h, &at, 32, 32, IsHex) &&
           Literal(h, &at, "\", qop=auth, nc=") && Run(h, &at, 8, 8, IsDigit) &&
           Literal(h, &at, ", cnonce=\"") && Run(h, &at, 30, 30, IsHex) &&
           Run(h, &at, 2, 10, IsDigit) && Literal(h, &at, "\"") &&
           (at == h.size() || (Literal(h, &at, ", opaque=\"") &&
                               Run(h, &at, 0, h.size(), [](char c) { return c != '"'; }) &&
                               Literal(h, &at, "\"") && at == h.size()));
}

// The recorder's values may hold anything, even text that looks like the
// tail; one of the places must be the real one.
bool HasWellFormedTail(const std::string& header) {
    for (size_t at = header.rfind(" response=\""); at != std::string::npos;
         at = at == 0 ? std::string::npos : header.rfind(" response=\"", at - 1)) {
        if (TailAt(header, at)) {
            return true;
        }
    }
    return false;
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
    const std::string header = korb::ComposeDigestAuthorization(in);

    // The answer goes out as one header line: nothing the recorder writes
    // into its challenge may end it early or start another header.
    FUZZ_CHECK(header.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
               "the Digest header is one line");
    FUZZ_CHECK(header.rfind("Authorization: Digest username=\"admin\", realm=\"", 0) == 0,
               "the header starts with the user name and the realm");

    bool found = false;
    const std::string realm = korb::ChallengeValue(raw, "realm", &found);
    FUZZ_CHECK(found || realm.empty(), "a missing realm is empty");
    FUZZ_CHECK(realm.find('"') == std::string::npos, "a realm ends at its closing quote");
    if (found) {
        FUZZ_CHECK(raw.find("realm=\"" + realm + "\"") != std::string::npos,
                   "the realm is a quoted value of the challenge");
    }

    FUZZ_CHECK(HasWellFormedTail(header), "response, nc and cnonce keep their forms");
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
