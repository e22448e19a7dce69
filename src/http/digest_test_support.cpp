#include "http/digest_test_support.h"

#include <openssl/evp.h>

#include <cstdio>

namespace korb {
namespace testing {

namespace {

std::string OpensslHex(const std::string& text, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        out += hex;
    }
    return out;
}

}  // namespace

std::string OpensslMd5Hex(const std::string& text) {
    return OpensslHex(text, EVP_md5());
}

std::string OpensslSha256Hex(const std::string& text) {
    return OpensslHex(text, EVP_sha256());
}

std::map<std::string, std::string> ParseDigestFields(const std::string& value) {
    std::map<std::string, std::string> fields;
    size_t pos = value.find("Digest ");
    pos = pos == std::string::npos ? 0 : pos + 7;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',')) {
            ++pos;
        }
        size_t eq = value.find('=', pos);
        if (eq == std::string::npos) {
            break;
        }
        std::string key = value.substr(pos, eq - pos);
        std::string v;
        pos = eq + 1;
        if (pos < value.size() && value[pos] == '"') {
            size_t close = value.find('"', pos + 1);
            v = value.substr(pos + 1, close - pos - 1);
            pos = close == std::string::npos ? value.size() : close + 1;
        } else {
            size_t comma = value.find(',', pos);
            v = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            pos = comma == std::string::npos ? value.size() : comma;
        }
        fields[key] = v;
    }
    return fields;
}

std::string ChallengeHeader(const DigestAccount& a) {
    std::string h = "WWW-Authenticate: Digest realm=\"" + a.realm + "\", qop=\"auth\", nonce=\"" +
                    a.nonce + "\"";
    if (!a.opaque.empty()) {
        h += ", opaque=\"" + a.opaque + "\"";
    }
    return h;
}

bool CheckDigest(const std::string& authorization, const std::string& method,
                 const DigestAccount& a, std::string* why) {
    auto fail = [why](const std::string& text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    std::map<std::string, std::string> f = ParseDigestFields(authorization);
    if (f["username"] != a.user) {
        return fail("username " + f["username"]);
    }
    if (f["realm"] != a.realm || f["nonce"] != a.nonce) {
        return fail("realm or nonce");
    }
    if (f["qop"] != "auth" || f["algorithm"] != "MD5") {
        return fail("qop or algorithm");
    }
    if (f["opaque"] != a.opaque) {
        return fail("opaque " + f["opaque"]);
    }
    const std::string ha1 = OpensslMd5Hex(a.user + ":" + a.realm + ":" + a.password);
    const std::string ha2 = OpensslMd5Hex(method + ":" + f["uri"]);
    const std::string expected =
        OpensslMd5Hex(ha1 + ":" + a.nonce + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
    if (f["response"] != expected) {
        return fail("response " + f["response"] + " expected " + expected);
    }
    return true;
}

}  // namespace testing
}  // namespace korb
