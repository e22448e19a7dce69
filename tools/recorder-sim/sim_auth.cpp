#include "sim_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

namespace korb::sim {
namespace {

constexpr size_t kMaxNonces = 4096;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Compares without an early exit so the time taken says nothing about the match.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// A value inside a quoted-string.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string HexDigest(const std::string& text, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

struct VariantName {
    ChallengeVariant variant;
    const char* name;
};
constexpr VariantName kVariantNames[] = {
    {ChallengeVariant::kStandard, "standard"},
    {ChallengeVariant::kBasicFirst, "basic-first"},
    {ChallengeVariant::kOtherCase, "other-case"},
    {ChallengeVariant::kEscapedRealm, "escaped-realm"},
    {ChallengeVariant::kNoQop, "no-qop"},
    {ChallengeVariant::kAuthAndAuthInt, "auth-int-too"},
    {ChallengeVariant::kSha256Only, "sha256-only"},
    {ChallengeVariant::kMd5Sess, "md5-sess"},
    {ChallengeVariant::kAuthIntOnly, "auth-int-only"},
    {ChallengeVariant::kBasicOnly, "basic-only"},
};

// An nc as RFC 7616 writes it: eight hexadecimal digits.
bool ReadStrictNc(const std::string& text, unsigned long* value) {
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        return false;
    }
    *value = std::stoul(text, nullptr, 16);
    return true;
}

}  // namespace

std::string Md5Hex(const std::string& text) {
    return HexDigest(text, EVP_md5());
}

std::string Sha256Hex(const std::string& text) {
    return HexDigest(text, EVP_sha256());
}

const char* ChallengeVariantName(ChallengeVariant variant) {
    for (const VariantName& v : kVariantNames) {
        if (v.variant == variant) {
            return v.name;
        }
    }
    return "standard";
}

bool ParseChallengeVariant(const std::string& name, ChallengeVariant* variant) {
    for (const VariantName& v : kVariantNames) {
        if (name == v.name) {
            *variant = v.variant;
            return true;
        }
    }
    return false;
}

std::string ChallengeVariantNames() {
    std::string out;
    for (const VariantName& v : kVariantNames) {
        out += (out.empty() ? "" : ", ") + std::string(v.name);
    }
    return out;
}

std::string RandomHex(size_t digits) {
    std::vector<unsigned char> bytes((digits + 1) / 2);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(device());
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    out.resize(digits);
    return out;
}

bool ParseDigestAuthorization(const std::string& value,
                              std::map<std::string, std::string>* params) {
    size_t pos = 0;
    while (pos < value.size() && IsBlank(value[pos])) {
        ++pos;
    }
    size_t scheme_end = pos;
    while (scheme_end < value.size() && !IsBlank(value[scheme_end])) {
        ++scheme_end;
    }
    if (!EqualsNoCase(value.substr(pos, scheme_end - pos), "Digest")) {
        return false;
    }
    pos = scheme_end;
    params->clear();
    while (pos < value.size()) {
        while (pos < value.size() && (IsBlank(value[pos]) || value[pos] == ',')) {
            ++pos;
        }
        size_t name_start = pos;
        while (pos < value.size() && value[pos] != '=' && value[pos] != ',' &&
               !IsBlank(value[pos])) {
            ++pos;
        }
        std::string name = Lower(value.substr(name_start, pos - name_start));
        while (pos < value.size() && IsBlank(value[pos])) {
            ++pos;
        }
        if (pos >= value.size() || value[pos] != '=') {
            if (!name.empty()) {
                (*params)[name] = std::string();
            }
            continue;
        }
        ++pos;  // '='
        while (pos < value.size() && IsBlank(value[pos])) {
            ++pos;
        }
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            ++pos;
            while (pos < value.size() && value[pos] != '"') {
                if (value[pos] == '\\' && pos + 1 < value.size()) {
                    ++pos;
                }
                text += value[pos++];
            }
            if (pos < value.size()) {
                ++pos;  // closing quote
            }
        } else {
            while (pos < value.size() && value[pos] != ',' && !IsBlank(value[pos])) {
                text += value[pos++];
            }
        }
        if (!name.empty()) {
            (*params)[name] = text;
        }
    }
    return true;
}

bool DecodeBase64(const std::string& text, std::string* out) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    unsigned int buffer = 0;
    int bits = 0;
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') {
        --end;
    }
    for (size_t i = 0; i < end; ++i) {
        size_t index = kAlphabet.find(text[i]);
        if (index == std::string::npos) {
            return false;
        }
        buffer = (buffer << 6) | static_cast<unsigned int>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return true;
}

DigestAuthenticator::DigestAuthenticator() : opaque_(RandomHex(32)) {}

std::string DigestAuthenticator::ChallengeRealm(const DigestSettings& settings) {
    if (settings.variant == ChallengeVariant::kEscapedRealm) {
        return settings.realm + " \"main\" \\ unit";
    }
    return settings.realm;
}

std::vector<std::string> DigestAuthenticator::Challenge(const DigestSettings& settings,
                                                        bool stale) {
    std::string nonce = RandomHex(32);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now();
        Prune(now, settings.nonce_lifetime);
        nonces_[nonce] = NonceUse{now, 0};
    }
    const std::string realm = Escaped(ChallengeRealm(settings));
    const std::string told_lifetime = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(settings.nonce_lifetime).count());
    std::vector<std::string> values;
    std::string value;
    switch (settings.variant) {
        case ChallengeVariant::kBasicOnly:
            return {"Basic realm=\"" + realm + "\""};
        case ChallengeVariant::kOtherCase:
            value = "digest REALM=\"" + realm + "\", Nonce=\"" + nonce +
                    "\", QOP=\"auth\", Algorithm=MD5";
            if (settings.opaque) {
                value += ", OPAQUE=\"" + opaque_ + "\"";
            }
            if (settings.tell_lifetime) {
                value += ", MaxAge=" + told_lifetime;
            }
            if (stale) {
                value += ", Stale=TRUE";
            }
            return {value};
        case ChallengeVariant::kBasicFirst:
            values.push_back("Basic realm=\"" + realm + "\"");
            break;
        default:
            break;
    }
    value = "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"";
    switch (settings.variant) {
        case ChallengeVariant::kNoQop:
            break;
        case ChallengeVariant::kAuthAndAuthInt:
            value += ", qop=\"auth,auth-int\"";
            break;
        case ChallengeVariant::kAuthIntOnly:
            value += ", qop=\"auth-int\"";
            break;
        case ChallengeVariant::kSha256Only:
            value += ", qop=\"auth\", algorithm=SHA-256";
            break;
        case ChallengeVariant::kMd5Sess:
            value += ", qop=\"auth\", algorithm=MD5-sess";
            break;
        default:
            value += ", qop=\"auth\"";
            break;
    }
    if (settings.opaque) {
        value += ", opaque=\"" + opaque_ + "\"";
    }
    if (settings.tell_lifetime) {
        value += ", maxage=" + told_lifetime;
    }
    if (stale) {
        value += ", stale=TRUE";
    }
    values.push_back(value);
    return values;
}

void DigestAuthenticator::Prune(Clock::time_point now, std::chrono::milliseconds lifetime) {
    for (auto it = nonces_.begin(); it != nonces_.end();) {
        // Expired nonces are kept for one more lifetime so that their use is
        // answered "stale" rather than "unknown".
        if (now - it->second.issued > 2 * lifetime) {
            it = nonces_.erase(it);
        } else {
            ++it;
        }
    }
    while (nonces_.size() >= kMaxNonces) {
        auto oldest = std::min_element(
            nonces_.begin(), nonces_.end(),
            [](const auto& a, const auto& b) { return a.second.issued < b.second.issued; });
        nonces_.erase(oldest);
    }
}

DigestVerdict DigestAuthenticator::Verify(const DigestSettings& settings,
                                          const std::string& authorization,
                                          const std::string& method, const std::string& target,
                                          const std::string& body) {
    std::map<std::string, std::string> p;
    if (authorization.empty() || !ParseDigestAuthorization(authorization, &p)) {
        return DigestVerdict::kMissing;
    }
    auto get = [&p](const char* name) {
        auto it = p.find(name);
        return it == p.end() ? std::string() : it->second;
    };
    const ChallengeVariant variant = settings.variant;
    if (variant == ChallengeVariant::kBasicOnly) {
        return DigestVerdict::kRefused;  // no Digest was offered
    }
    const bool sha256 = variant == ChallengeVariant::kSha256Only;
    const bool sess = variant == ChallengeVariant::kMd5Sess;
    const std::string algorithm = get("algorithm");
    const bool algorithm_ok = sha256 ? EqualsNoCase(algorithm, "SHA-256")
                              : sess ? EqualsNoCase(algorithm, "MD5-sess")
                                     : algorithm.empty() || EqualsNoCase(algorithm, "MD5");
    const std::string realm = ChallengeRealm(settings);
    if (!algorithm_ok || get("username") != settings.user || get("realm") != realm ||
        get("uri") != target) {
        return DigestVerdict::kRefused;
    }
    // RFC 2069 has no qop, nc or cnonce; an answer with them was computed
    // for another kind of server.
    const bool no_qop = variant == ChallengeVariant::kNoQop;
    const bool auth_int = variant == ChallengeVariant::kAuthIntOnly;
    const std::string qop = get("qop");
    if (no_qop) {
        if (p.count("qop") || p.count("nc") || p.count("cnonce")) {
            return DigestVerdict::kRefused;
        }
    } else if (qop != (auth_int ? "auth-int" : "auth") || get("nc").empty() ||
               get("cnonce").empty()) {
        return DigestVerdict::kRefused;
    }
    if (settings.opaque && get("opaque") != opaque_) {
        return DigestVerdict::kRefused;
    }
    unsigned long nc_value = 0;
    if (settings.strict_nonce_count && !no_qop &&
        (!ReadStrictNc(get("nc"), &nc_value) || nc_value == 0)) {
        return DigestVerdict::kRefused;
    }
    const std::string nonce = get("nonce");
    auto hash = [sha256](const std::string& text) {
        return sha256 ? Sha256Hex(text) : Md5Hex(text);
    };
    std::string ha1 = hash(settings.user + ":" + realm + ":" + settings.password);
    if (sess) {
        ha1 = hash(ha1 + ":" + nonce + ":" + get("cnonce"));
    }
    const std::string ha2 =
        hash(method + ":" + get("uri") + (auth_int ? ":" + hash(body) : std::string()));
    // nc is taken as the literal text the client sent: some clients count in
    // decimal digits, and the hash covers the text, not its value.
    const std::string expected = no_qop ? hash(ha1 + ":" + nonce + ":" + ha2)
                                        : hash(ha1 + ":" + nonce + ":" + get("nc") + ":" +
                                               get("cnonce") + ":" + qop + ":" + ha2);
    if (!SameText(Lower(get("response")), expected)) {
        return DigestVerdict::kRefused;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nonces_.find(nonce);
    if (it == nonces_.end()) {
        return DigestVerdict::kRefused;
    }
    if (Clock::now() - it->second.issued > settings.nonce_lifetime) {
        return DigestVerdict::kStale;
    }
    if (settings.strict_nonce_count && !no_qop) {
        // A count at or below one already used with this nonce is a replay.
        if (nc_value <= it->second.last_nc) {
            return DigestVerdict::kRefused;
        }
        it->second.last_nc = nc_value;
    }
    return DigestVerdict::kAccepted;
}

bool CheckBasic(const std::string& authorization, const std::string& user,
                const std::string& password) {
    size_t pos = 0;
    while (pos < authorization.size() && IsBlank(authorization[pos])) {
        ++pos;
    }
    if (!EqualsNoCase(authorization.substr(pos, 5), "Basic") || pos + 5 >= authorization.size() ||
        !IsBlank(authorization[pos + 5])) {
        return false;
    }
    pos += 5;
    while (pos < authorization.size() && IsBlank(authorization[pos])) {
        ++pos;
    }
    size_t end = authorization.size();
    while (end > pos && IsBlank(authorization[end - 1])) {
        --end;
    }
    std::string decoded;
    if (!DecodeBase64(authorization.substr(pos, end - pos), &decoded)) {
        return false;
    }
    return SameText(decoded, user + ":" + password);
}

}  // namespace korb::sim
