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

}  // namespace

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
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

std::string DigestAuthenticator::Challenge(const DigestSettings& settings, bool stale) {
    std::string nonce = RandomHex(32);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now();
        Prune(now, settings.nonce_lifetime);
        nonces_[nonce] = now;
    }
    std::string value =
        "Digest realm=\"" + settings.realm + "\", nonce=\"" + nonce + "\", qop=\"auth\"";
    if (settings.opaque) {
        value += ", opaque=\"" + opaque_ + "\"";
    }
    if (stale) {
        value += ", stale=TRUE";
    }
    return value;
}

void DigestAuthenticator::Prune(Clock::time_point now, std::chrono::milliseconds lifetime) {
    for (auto it = nonces_.begin(); it != nonces_.end();) {
        // Expired nonces are kept for one more lifetime so that their use is
        // answered "stale" rather than "unknown".
        if (now - it->second > 2 * lifetime) {
            it = nonces_.erase(it);
        } else {
            ++it;
        }
    }
    while (nonces_.size() >= kMaxNonces) {
        auto oldest =
            std::min_element(nonces_.begin(), nonces_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        nonces_.erase(oldest);
    }
}

DigestVerdict DigestAuthenticator::Verify(const DigestSettings& settings,
                                          const std::string& authorization,
                                          const std::string& method, const std::string& target) {
    std::map<std::string, std::string> p;
    if (authorization.empty() || !ParseDigestAuthorization(authorization, &p)) {
        return DigestVerdict::kMissing;
    }
    auto get = [&p](const char* name) {
        auto it = p.find(name);
        return it == p.end() ? std::string() : it->second;
    };
    const std::string algorithm = get("algorithm");
    if (!algorithm.empty() && !EqualsNoCase(algorithm, "MD5")) {
        return DigestVerdict::kRefused;
    }
    if (get("username") != settings.user || get("realm") != settings.realm ||
        get("uri") != target || get("qop") != "auth" || get("nc").empty() ||
        get("cnonce").empty()) {
        return DigestVerdict::kRefused;
    }
    if (settings.opaque && get("opaque") != opaque_) {
        return DigestVerdict::kRefused;
    }
    const std::string nonce = get("nonce");
    bool expired = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = nonces_.find(nonce);
        if (it == nonces_.end()) {
            return DigestVerdict::kRefused;
        }
        expired = Clock::now() - it->second > settings.nonce_lifetime;
    }
    // nc is taken as the literal text the client sent: some clients count in
    // decimal digits, and the hash covers the text, not its value.
    const std::string ha1 = Md5Hex(settings.user + ":" + settings.realm + ":" + settings.password);
    const std::string ha2 = Md5Hex(method + ":" + get("uri"));
    const std::string expected =
        Md5Hex(ha1 + ":" + nonce + ":" + get("nc") + ":" + get("cnonce") + ":auth:" + ha2);
    if (!SameText(Lower(get("response")), expected)) {
        return DigestVerdict::kRefused;
    }
    return expired ? DigestVerdict::kStale : DigestVerdict::kAccepted;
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
