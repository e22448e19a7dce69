#include "rtsp_auth.h"

#include <cctype>
#include <cstdio>
#include <random>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
}

#include "rtsp_message.h"

namespace korb::rtsp {
namespace {

// Reads the parameters of one challenge: key=value or key="quoted\"value",
// separated by commas.
std::vector<RtspHeader> ChallengeParameters(const std::string& text, size_t pos) {
    std::vector<RtspHeader> params;
    while (pos < text.size()) {
        while (pos < text.size() &&
               (isspace(static_cast<unsigned char>(text[pos])) || text[pos] == ',')) {
            ++pos;
        }
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos) {
            break;
        }
        std::string key = text.substr(pos, eq - pos);
        while (!key.empty() && isspace(static_cast<unsigned char>(key.back()))) {
            key.pop_back();
        }
        pos = eq + 1;
        while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                if (text[pos] == '\\' && pos + 1 < text.size()) {
                    ++pos;
                }
                value += text[pos++];
            }
            ++pos;  // the closing quote
        } else {
            size_t end = text.find(',', pos);
            value = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) {
                value.pop_back();
            }
            pos = end == std::string::npos ? text.size() : end;
        }
        params.push_back({key, value});
    }
    return params;
}

bool ListHas(const std::string& list, const char* token) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string item =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t b = item.find_first_not_of(" \t");
        size_t e = item.find_last_not_of(" \t");
        if (b != std::string::npos && EqualsNoCase(item.substr(b, e - b + 1), token)) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool ParseChallenge(const std::string& value, AuthChallenge* out) {
    size_t space = value.find_first_of(" \t");
    std::string scheme = value.substr(0, space);
    AuthChallenge c;
    if (EqualsNoCase(scheme, "Basic")) {
        c.scheme = AuthChallenge::Scheme::kBasic;
    } else if (EqualsNoCase(scheme, "Digest")) {
        c.scheme = AuthChallenge::Scheme::kDigest;
    } else {
        return false;
    }
    if (space != std::string::npos) {
        for (const RtspHeader& p : ChallengeParameters(value, space + 1)) {
            if (EqualsNoCase(p.name, "realm")) {
                c.realm = p.value;
            } else if (EqualsNoCase(p.name, "nonce")) {
                c.nonce = p.value;
            } else if (EqualsNoCase(p.name, "opaque")) {
                c.opaque = p.value;
            } else if (EqualsNoCase(p.name, "qop")) {
                c.qopAuth = ListHas(p.value, "auth");
            } else if (EqualsNoCase(p.name, "stale")) {
                c.stale = EqualsNoCase(p.value, "true");
            } else if (EqualsNoCase(p.name, "algorithm") && !EqualsNoCase(p.value, "MD5")) {
                return false;  // only MD5 is answered
            }
        }
    }
    if (c.scheme == AuthChallenge::Scheme::kDigest && c.nonce.empty()) {
        return false;
    }
    *out = c;
    return true;
}

// Quoted-string content: a quote or backslash is escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool ChooseChallenge(const std::vector<std::string>& values, AuthChallenge* out,
                     ChallengeProblem* problem) {
    ChallengeProblem unused;
    problem = problem != nullptr ? problem : &unused;
    *problem = ChallengeProblem::kNone;
    for (const std::string& value : values) {
        // A quoted value may spell one with an escape; the raw text holds none
        // when the message reader took it.
        AuthChallenge c;
        if (HoldsLineBreakOrNul(value) ||
            (ParseChallenge(value, &c) &&
             (HoldsLineBreakOrNul(c.realm) || HoldsLineBreakOrNul(c.nonce) ||
              HoldsLineBreakOrNul(c.opaque)))) {
            *problem = ChallengeProblem::kLineBreakOrNul;
            return false;
        }
    }
    bool found = false;
    for (const std::string& value : values) {
        AuthChallenge c;
        if (!ParseChallenge(value, &c)) {
            continue;
        }
        if (!found || (c.scheme == AuthChallenge::Scheme::kDigest &&
                       out->scheme != AuthChallenge::Scheme::kDigest)) {
            *out = c;
            found = true;
        }
    }
    if (!found) {
        *problem = ChallengeProblem::kNoneUsable;
    }
    return found;
}

std::string RandomHex(size_t bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xff;
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& text) {
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 32);
}

std::string AuthorizationValue(const AuthChallenge& challenge, const std::string& user,
                               const std::string& password, const std::string& method,
                               const std::string& uri, uint32_t nc, const std::string& cnonce) {
    if (challenge.scheme == AuthChallenge::Scheme::kBasic) {
        std::string plain = user + ":" + password;
        std::string encoded(AV_BASE64_SIZE(plain.size()), '\0');
        av_base64_encode(&encoded[0], static_cast<int>(encoded.size()),
                         reinterpret_cast<const uint8_t*>(plain.data()),
                         static_cast<int>(plain.size()));
        encoded.resize(encoded.find('\0'));
        return "Basic " + encoded;
    }
    if (challenge.scheme != AuthChallenge::Scheme::kDigest || HoldsLineBreakOrNul(user) ||
        HoldsLineBreakOrNul(uri) || HoldsLineBreakOrNul(method) ||
        HoldsLineBreakOrNul(challenge.realm) || HoldsLineBreakOrNul(challenge.nonce) ||
        HoldsLineBreakOrNul(challenge.opaque) || HoldsLineBreakOrNul(cnonce)) {
        return std::string();
    }
    const std::string ha1 = Md5Hex(user + ":" + challenge.realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    char count[9];
    snprintf(count, sizeof count, "%08x", nc);
    std::string response =
        challenge.qopAuth
            ? Md5Hex(ha1 + ":" + challenge.nonce + ":" + count + ":" + cnonce + ":auth:" + ha2)
            : Md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    std::string value = "Digest username=" + Quoted(user) + ", realm=" + Quoted(challenge.realm) +
                        ", nonce=" + Quoted(challenge.nonce) + ", uri=" + Quoted(uri) +
                        ", response=\"" + response + "\"";
    if (challenge.qopAuth) {
        value += ", qop=auth, nc=" + std::string(count) + ", cnonce=\"" + cnonce + "\"";
    }
    if (!challenge.opaque.empty()) {
        value += ", opaque=" + Quoted(challenge.opaque);
    }
    return value;
}

void RtspAuthorizer::SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

void RtspAuthorizer::Accept(const AuthChallenge& challenge) {
    challenge_ = challenge;
    nc_ = 0;
}

std::string RtspAuthorizer::HeaderFor(const std::string& method, const std::string& uri) {
    if (challenge_.scheme == AuthChallenge::Scheme::kNone || user_.empty()) {
        return std::string();
    }
    ++nc_;
    return AuthorizationValue(challenge_, user_, password_, method, uri, nc_, RandomHex(8));
}

}  // namespace korb::rtsp
