#include "http/digest_auth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "http/md5.h"
#include "platform/random.h"
#include "platform/text.h"

namespace korb {

const char* HandlerMethodName(HttpVerb verb) {
    switch (verb) {
        case HTTP_VERB_POST:
            return "POST";
        case HTTP_VERB_PUT:
            return "PUT";
        case HTTP_VERB_DELETE:
            return "DELETE";
        default:
            return "GET";
    }
}

const char* PlatformMethodName(HttpVerb verb) {
    switch (verb) {
        case HTTP_VERB_POST:
            return "POST";
        case HTTP_VERB_GET:
            return "GET";
        case HTTP_VERB_HEAD:
            return "HEAD";
        case HTTP_VERB_PUT:
            return "PUT";
        case HTTP_VERB_LINK:
            return "LINK";
        case HTTP_VERB_DELETE:
            return "DELETE";
        case HTTP_VERB_UNLINK:
            return "UNLINK";
        default:
            return "GET";
    }
}

bool VerbCarriesBody(HttpVerb verb) {
    return verb == HTTP_VERB_POST || verb == HTTP_VERB_PUT;
}

uint32_t DigestNonceCount::Take() {
    uint32_t current = value_.load();
    uint32_t next;
    do {
        next = current + 1 >= kNonceCountWrap ? 0 : current + 1;
    } while (!value_.compare_exchange_weak(current, next));
    return current;
}

std::string ChallengeValue(const std::string& raw_headers, const char* name, bool* found) {
    if (found != nullptr) {
        *found = false;
    }
    std::string key = std::string(name) + "=\"";
    size_t start = raw_headers.find(key);
    if (start == std::string::npos) {
        return std::string();
    }
    start += key.size();
    size_t end = raw_headers.find('"', start);
    if (end == std::string::npos) {
        return std::string();
    }
    if (found != nullptr) {
        *found = true;
    }
    return raw_headers.substr(start, end - start);
}

std::string ComposeDigestAuthorization(const DigestInput& in) {
    const std::string realm = ChallengeValue(in.raw_headers, "realm");
    const std::string nonce = ChallengeValue(in.raw_headers, "nonce");
    bool has_opaque = false;
    const std::string opaque = ChallengeValue(in.raw_headers, "opaque", &has_opaque);

    const uint32_t n = in.count % kNonceCountWrap;
    char nc[16];
    std::snprintf(nc, sizeof(nc), "%08u", n);
    char count_suffix[16];
    std::snprintf(count_suffix, sizeof(count_suffix), "%02u", n);
    const std::string cnonce = in.cnonce_random + count_suffix;

    const std::string ha1 = MD5Hex(in.user + ":" + realm + ":" + in.password);
    const std::string ha2 = MD5Hex(in.method + ":" + in.uri);
    const std::string response =
        MD5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);

    std::string header = "Authorization: Digest username=\"" + in.user + "\", realm=\"" + realm +
                         "\", nonce=\"" + nonce + "\", uri=\"" + in.uri + "\",";
    header += in.form == DigestHeaderForm::kRequestHandler ? " algorithm=MD5," : "algorithm=MD5,";
    header += " response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    if (has_opaque) {
        // Servers that send an opaque refuse an answer without it.
        header += ", opaque=\"" + opaque + "\"";
    }
    // The header goes out as one line: a line break in a value (a quoted
    // challenge value that runs past its line, a user name) would start a
    // header of its own, and a NUL would cut it short.
    header.erase(std::remove_if(header.begin(), header.end(),
                                [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
                 header.end());
    return header;
}

std::string DigestCnonceRandom() {
    uint8_t bytes[15];
    if (!SystemRandomBytes(bytes, sizeof(bytes))) {
        // The kernel's source is always there on Linux; should it ever fail,
        // a cnonce must still differ between headers.
        static thread_local std::mt19937_64 fallback(
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            std::hash<std::thread::id>()(std::this_thread::get_id()));
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(fallback());
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(30);
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string BuildDigestAuthorizationText(const std::string& raw_headers, const std::string& uri,
                                         const char* method, const Http_Request& request,
                                         DigestNonceCount& counter, DigestHeaderForm form) {
    DigestInput in;
    in.raw_headers = raw_headers;
    in.uri = uri;
    in.method = method;
    in.user = FieldText(request.UserName);
    in.password = FieldText(request.Password);
    in.cnonce_random = DigestCnonceRandom();
    in.count = counter.Take();
    in.form = form;
    return ComposeDigestAuthorization(in);
}

}  // namespace korb
