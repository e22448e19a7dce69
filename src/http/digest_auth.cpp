/*
 * Answers an HTTP Digest challenge by turning a reply's raw headers into one Authorization line.
 * ParseAuthChallenges splits the headers into challenges, ChooseDigestChallenge settles on one,
 * and ComposeDigestAnswer hashes the credentials against it. BuildDigestAuthorizationText runs
 * that chain for a live request, drawing a random cnonce and a nonce count, while
 * ComposeDigestAuthorization takes both from its caller. An empty string means that no answer can
 * be given. The nonce count is the state that requests share, and it is advanced atomically.
 */
#include "http/digest_auth.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "http/md5.h"
#include "http/sha256.h"
#include "platform/debug.h"
#include "platform/random.h"
#include "platform/text.h"

namespace korb {

// HEAD, LINK and UNLINK come out as GET here but keep their own names in PlatformMethodName, so
// the two functions can't be swapped where the name enters the digest hash.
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

// Hands out the stored count and stores its successor, going back to 1 instead of reaching
// kNonceCountWrap. The compare-exchange succeeds only if no other thread moved the value in
// between; on failure it reloads current, so next has to be recomputed inside the loop.
uint32_t DigestNonceCount::Take() {
    uint32_t current = value_.load();
    uint32_t next;
    do {
        next = current + 1 >= kNonceCountWrap ? 1 : current + 1;
    } while (!value_.compare_exchange_weak(current, next));
    return current;
}

// Keeps the stored count between 1 and kNonceCountWrap - 1: setting 0 or exactly kNonceCountWrap
// stores 1.
void DigestNonceCount::Set(uint32_t value) {
    value %= kNonceCountWrap;
    value_.store(value == 0 ? 1 : value);
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The token characters of RFC 7230.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // strchr also finds the terminating NUL of its list, so a NUL character has to be excluded
    // explicitly.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The '=' padding is left out on purpose; ParseChallenges reads it separately, as it may only come
// at the end.
bool IsToken68Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only a is folded, so b must already be lowercase or the comparison can't succeed.
bool EqualsNoCase(const std::string& a, const char* b) {
    return Lower(a) == b;
}

// The values of the WWW-Authenticate headers, continuation lines joined.
std::vector<std::string> AuthenticateValues(const std::string& raw) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        std::string line =
            raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? raw.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            break;  // the end of the headers
        }
        // A line that starts with a blank continues the previous header. With no previous line to
        // extend, it is kept as a line of its own.
        if (IsBlank(line[0]) && !lines.empty()) {
            lines.back() += " " + line;
        } else {
            lines.push_back(line);
        }
    }
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;  // the status line
        }
        size_t name_end = colon;
        // Blanks between the header name and its colon are tolerated.
        while (name_end > 0 && IsBlank(line[name_end - 1])) {
            --name_end;
        }
        if (EqualsNoCase(line.substr(0, name_end), "www-authenticate")) {
            values.push_back(line.substr(colon + 1));
        }
    }
    return values;
}

// Reads a quoted-string at *pos (just after its opening quote): the text up to
// the closing quote, backslash pairs taken as the character they escape. An
// unterminated string runs to the end of the value.
std::string ReadQuoted(const std::string& v, size_t* pos) {
    std::string out;
    size_t p = *pos;
    while (p < v.size() && v[p] != '"') {
        // A backslash at the very end of the value has nothing to escape and is kept as a
        // character.
        if (v[p] == '\\' && p + 1 < v.size()) {
            ++p;
        }
        out.push_back(v[p++]);
    }
    *pos = p < v.size() ? p + 1 : p;
    return out;
}

// Splits one header value into challenges and appends them to out. Commas separate parameters as
// well as challenges, so the character after a token decides: '=' makes it a parameter, anything
// else a new scheme. For example, Digest realm="a", nonce="b", Basic realm="c" gives Digest with
// two parameters and Basic with one.
void ParseChallenges(const std::string& v, std::vector<AuthChallenge>* out) {
    // Starts as null for each header value, so a parameter can't attach to a challenge from an
    // earlier header.
    AuthChallenge* current = nullptr;
    size_t pos = 0;
    auto skip_blanks = [&] {
        while (pos < v.size() && IsBlank(v[pos])) {
            ++pos;
        }
    };
    while (pos < v.size()) {
        while (pos < v.size() && (IsBlank(v[pos]) || v[pos] == ',')) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < v.size() && IsTokenChar(v[pos])) {
            ++pos;
        }
        if (pos == start) {
            // Stepping over the character is what keeps the loop moving; without it the same
            // position would be tried forever.
            ++pos;  // a character no element starts with
            continue;
        }
        const std::string token = v.substr(start, pos - start);
        skip_blanks();
        if (pos < v.size() && v[pos] == '=' && current != nullptr) {
            // name = value, a parameter of the current challenge
            ++pos;
            skip_blanks();
            std::string value;
            if (pos < v.size() && v[pos] == '"') {
                ++pos;
                // ReadQuoted leaves pos after the closing quote, so commas inside the quotes don't
                // end the parameter.
                value = ReadQuoted(v, &pos);
            } else {
                // Servers also send bare values outside the token characters
                // (a nonce in base64): up to a comma or blank.
                while (pos < v.size() && v[pos] != ',' && !IsBlank(v[pos])) {
                    value.push_back(v[pos++]);
                }
            }
            // Names are stored in lowercase because AuthChallenge::Find compares them exactly.
            // Repeated names are all kept.
            current->params.emplace_back(Lower(token), value);
            // Anything up to the next comma is not ours to read.
            while (pos < v.size() && v[pos] != ',') {
                ++pos;
            }
            continue;
        }
        out->emplace_back();
        // emplace_back may move the vector's storage, so the pointer is taken afresh after each
        // append.
        current = &out->back();
        current->scheme = token;
        // A token68 stands alone after the scheme: "Negotiate abc==".
        size_t p = pos;
        while (p < v.size() && IsToken68Char(v[p])) {
            ++p;
        }
        if (p > pos) {
            size_t q = p;
            while (q < v.size() && v[q] == '=') {
                ++q;
            }
            size_t r = q;
            while (r < v.size() && IsBlank(v[r])) {
                ++r;
            }
            // Only the end of the value or a comma confirms a token68. In Digest realm="x" the
            // scan passes realm= and stops at the quote, so pos stays put and realm is read as a
            // parameter.
            if (r == v.size() || v[r] == ',') {
                current->token68 = v.substr(pos, q - pos);
                pos = r;
            }
        }
    }
}

// qop values of a challenge, in lowercase.
std::vector<std::string> QopValues(const std::string& qop) {
    std::vector<std::string> values;
    size_t pos = 0;
    // The <= admits the empty item after a trailing comma. Empty items are dropped, so "auth,
    // auth-int," gives auth and auth-int.
    while (pos <= qop.size()) {
        size_t end = qop.find(',', pos);
        std::string item =
            qop.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t b = 0, e = item.size();
        while (b < e && IsBlank(item[b])) {
            ++b;
        }
        while (e > b && IsBlank(item[e - 1])) {
            --e;
        }
        if (e > b) {
            values.push_back(Lower(item.substr(b, e - b)));
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return values;
}

// Returns an empty string for a missing parameter; found tells that case from a parameter sent
// with an empty value.
std::string ValueOr(const AuthChallenge& c, const char* name, bool* found = nullptr) {
    const std::string* v = c.Find(name);
    if (found != nullptr) {
        *found = v != nullptr;
    }
    return v != nullptr ? *v : std::string();
}

// A value inside a quoted-string of the header.
std::string Quote(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// The schemes offered, each once, when none of them is Digest; empty when
// one is (or nothing is offered).
std::string OtherSchemes(const std::vector<AuthChallenge>& challenges) {
    std::vector<std::string> seen;
    std::string schemes;
    for (const AuthChallenge& c : challenges) {
        if (EqualsNoCase(c.scheme, "digest")) {
            return std::string();
        }
        // Duplicates are matched in lowercase but listed in their first spelling: Basic, basic,
        // NTLM gives "Basic, NTLM".
        if (std::find(seen.begin(), seen.end(), Lower(c.scheme)) == seen.end()) {
            seen.push_back(Lower(c.scheme));
            schemes += (schemes.empty() ? "" : ", ") + c.scheme;
        }
    }
    return schemes;
}

}  // namespace

// The name must be given in lowercase. The first of repeated parameters wins, and the pointer
// refers into params, so it is valid only while that list is unchanged.
const std::string* AuthChallenge::Find(const char* name) const {
    for (const auto& p : params) {
        if (p.first == name) {
            return &p.second;
        }
    }
    return nullptr;
}

// Challenges keep the order of the headers, which matters because ChooseDigestChallenge takes the
// first usable one per algorithm.
std::vector<AuthChallenge> ParseAuthChallenges(const std::string& raw_headers) {
    std::vector<AuthChallenge> challenges;
    for (const std::string& value : AuthenticateValues(raw_headers)) {
        ParseChallenges(value, &challenges);
    }
    return challenges;
}

// Picks the first usable MD5 challenge, or else the first usable SHA-256 one, whatever their
// order. On refusal it returns false, leaves chosen untouched and puts the reason in refused if
// that is not null. An empty list is no refusal: it returns true with a default-constructed
// challenge.
bool ChooseDigestChallenge(const std::vector<AuthChallenge>& challenges, DigestChallenge* chosen,
                           std::string* refused) {
    const AuthChallenge* md5 = nullptr;
    const AuthChallenge* sha256 = nullptr;
    bool md5_qop = true, sha256_qop = true;
    std::string refusals;
    bool any_digest = false;
    for (const AuthChallenge& c : challenges) {
        if (!EqualsNoCase(c.scheme, "digest")) {
            continue;
        }
        any_digest = true;
        bool named = false;
        const std::string algorithm = ValueOr(c, "algorithm", &named);
        bool has_qop = false;
        const std::string qop = ValueOr(c, "qop", &has_qop);
        const std::vector<std::string> offered = QopValues(qop);
        const bool auth = std::find(offered.begin(), offered.end(), "auth") != offered.end();
        // A challenge without qop is usable in the older form. One that names qop must list auth,
        // so "auth-int" alone or an empty value is turned down.
        const bool qop_usable = !has_qop || auth;
        // A missing algorithm counts as MD5. A name such as MD5-sess matches neither test and ends
        // up in the refusals.
        const bool is_md5 = !named || EqualsNoCase(algorithm, "md5");
        const bool is_sha256 = named && EqualsNoCase(algorithm, "sha-256");
        if (qop_usable && is_md5 && md5 == nullptr) {
            md5 = &c;
            md5_qop = has_qop;
        } else if (qop_usable && is_sha256 && sha256 == nullptr) {
            sha256 = &c;
            sha256_qop = has_qop;
        } else if (!qop_usable || (!is_md5 && !is_sha256)) {
            if (!refusals.empty()) {
                refusals += "; ";
            }
            refusals += "algorithm=" + (named ? algorithm : std::string("MD5")) +
                        ", qop=" + (has_qop ? qop : std::string("none"));
        }
    }
    DigestChallenge result;
    const AuthChallenge* pick = md5 != nullptr ? md5 : sha256;
    if (pick == nullptr && any_digest) {
        if (refused != nullptr) {
            *refused = refusals;
        }
        return false;
    }
    if (!any_digest && !challenges.empty()) {
        // Basic (or another scheme) alone: never answered, since Basic
        // carries the password in clear text.
        if (refused != nullptr) {
            *refused = OtherSchemes(challenges);
        }
        return false;
    }
    if (pick != nullptr) {
        result.realm = ValueOr(*pick, "realm");
        result.nonce = ValueOr(*pick, "nonce");
        result.opaque = ValueOr(*pick, "opaque", &result.has_opaque);
        result.algorithm = pick == md5 ? DigestAlgorithm::kMD5 : DigestAlgorithm::kSHA256;
        result.qop_auth = pick == md5 ? md5_qop : sha256_qop;
        result.stale = EqualsNoCase(ValueOr(*pick, "stale"), "true");
    }
    *chosen = result;
    return true;
}

std::string ComposeDigestAnswer(const DigestChallenge& c, const DigestInput& in) {
    const bool sha256 = c.algorithm == DigestAlgorithm::kSHA256;
    auto hash = [sha256](const std::string& text) {
        return sha256 ? SHA256Hex(text) : MD5Hex(text);
    };
    // The hashes take the values as they are; only the copies placed in the header go through
    // Quote.
    const std::string ha1 = hash(in.user + ":" + c.realm + ":" + in.password);
    const std::string ha2 = hash(in.method + ":" + in.uri);

    std::string header = "Authorization: Digest username=\"" + Quote(in.user) + "\", realm=\"" +
                         Quote(c.realm) + "\", nonce=\"" + Quote(c.nonce) + "\", uri=\"" +
                         Quote(in.uri) + "\",";
    // This blank after the uri is the only difference between the header forms.
    if (in.form == DigestHeaderForm::kRequestHandler) {
        header += " ";
    }
    header += sha256 ? "algorithm=SHA-256," : "algorithm=MD5,";
    if (c.qop_auth) {
        const uint32_t n = in.count % kNonceCountWrap;
        char nc[16];
        // The same nc and cnonce text must go into the hash and the header, or the server computes
        // another response. A count of 7 gives nc 00000007 and a cnonce ending in 07. Sixteen
        // bytes suffice, since a uint32_t has at most ten decimal digits.
        std::snprintf(nc, sizeof(nc), "%08u", n);
        char count_suffix[16];
        std::snprintf(count_suffix, sizeof(count_suffix), "%02u", n);
        const std::string cnonce = in.cnonce_random + count_suffix;
        const std::string response =
            hash(ha1 + ":" + c.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        header +=
            " response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    } else {
        // RFC 2069: the response covers the nonce alone.
        header += " response=\"" + hash(ha1 + ":" + c.nonce + ":" + ha2) + "\"";
    }
    if (c.has_opaque) {
        // Servers that send an opaque refuse an answer without it.
        header += ", opaque=\"" + Quote(c.opaque) + "\"";
    }
    // The header goes out as one line: a line break in a value (a user name,
    // a value the platform did not end at its line) would start a header of
    // its own, and a NUL would cut it short.
    header.erase(std::remove_if(header.begin(), header.end(),
                                [](char ch) { return ch == '\r' || ch == '\n' || ch == '\0'; }),
                 header.end());
    return header;
}

// Uses no counter or random source, so equal input gives an equal header; the caller must fill in
// cnonce_random and count for a challenge with qop.
std::string ComposeDigestAuthorization(const DigestInput& in, std::string* refused) {
    DigestChallenge chosen;
    if (!ChooseDigestChallenge(ParseAuthChallenges(in.raw_headers), &chosen, refused)) {
        return std::string();
    }
    return ComposeDigestAnswer(chosen, in);
}

std::string DigestCnonceRandom() {
    uint8_t bytes[15];
    // The fallback generator is per thread and so needs no lock. Its seed mixes the clock with the
    // thread id to keep threads that start together apart.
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
    // Fifteen bytes become 30 hex digits, to which ComposeDigestAnswer appends the count.
    return LowercaseHex(bytes, sizeof(bytes));
}

std::string BuildDigestAuthorizationText(const std::string& raw_headers, const std::string& uri,
                                         const char* method, const Http_Request& request,
                                         DigestNonceCount& counter, DigestHeaderForm form) {
    DigestChallenge chosen;
    std::string refused;
    const std::vector<AuthChallenge> challenges = ParseAuthChallenges(raw_headers);
    if (!ChooseDigestChallenge(challenges, &chosen, &refused)) {
        // A non-empty result means that no Digest was offered at all; otherwise Digest was there,
        // but with an algorithm or qop that can't be answered.
        if (!OtherSchemes(challenges).empty()) {
            DebugPrint(
                L"[DX-KORB] The recorder offers no Digest challenge, only %S; the plug-in "
                L"answers Digest alone and never sends the password in clear text\n",
                refused.c_str());
        } else {
            DebugPrint(L"[DX-KORB] The recorder's Digest challenge is not supported (%S)\n",
                       refused.c_str());
        }
        return std::string();
    }
    DigestInput in;
    in.uri = uri;
    in.method = method;
    in.user = FieldText(request.UserName);
    in.password = FieldText(request.Password);
    in.form = form;
    // The count is taken only when the answer carries an nc, so challenges without qop don't use
    // one up.
    if (chosen.qop_auth) {
        in.cnonce_random = DigestCnonceRandom();
        in.count = counter.Take();
    }
    return ComposeDigestAnswer(chosen, in);
}

// Looks only at the challenge that would be answered: stale=true on a SHA-256 challenge has no
// effect when a usable MD5 one is present.
bool DigestChallengeIsStale(const std::string& raw_headers) {
    DigestChallenge chosen;
    return ChooseDigestChallenge(ParseAuthChallenges(raw_headers), &chosen) && chosen.stale;
}

}  // namespace korb
