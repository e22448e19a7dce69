// The RTSP library's challenge reader and Authorization builder: the
// WWW-Authenticate values of a server's 401, and the answer the relay and the
// backchannel send back with the recorder's credentials.
//
// Input: the challenge values, one a line, up to a NUL; then the user name,
// the password, the request URI and the method, each ended by a NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/base64.h>
}

#include "fuzz_check.h"
#include "rtsp_auth.h"
#include "rtsp_message.h"

namespace {

using korb::rtsp::AuthChallenge;
using korb::rtsp::HoldsLineBreakOrNul;

// N separators give N + 1 parts, so even empty text yields one empty part and the result is never
// an empty vector. The first field can therefore be read without a size check.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string Base64(const std::string& plain) {
    // AV_BASE64_SIZE counts the terminating NUL: 5 bytes need (5 + 2) / 3 * 4 + 1 = 9, eight
    // characters and the NUL.
    std::string out(AV_BASE64_SIZE(plain.size()), '\0');
    av_base64_encode(&out[0], static_cast<int>(out.size()),
                     reinterpret_cast<const uint8_t*>(plain.data()),
                     static_cast<int>(plain.size()));
    // The string was sized with room for the NUL, which must go or the comparison with the header
    // value would fail.
    return out.substr(0, out.find('\0'));
}

// A quoted-string as the builder writes it: a quote or backslash escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The escape goes in front of the character, so a"b comes out as "a\"b".
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Upper-case digits fail too: the response has to be written in lower case.
bool IsHex32(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    std::vector<std::string> fields =
        Split(std::string(reinterpret_cast<const char*>(data), size), '\0');
    // Missing fields become empty strings, so the indexes 1 to 4 below exist for short input;
    // fields past the fifth are ignored.
    fields.resize(std::max<size_t>(fields.size(), 5));
    const std::vector<std::string> values = Split(fields[0], '\n');
    const std::string& user = fields[1];
    const std::string& password = fields[2];
    const std::string uri = fields[3].empty() ? "rtsp://127.0.0.1/stream" : fields[3];
    const std::string method = fields[4].empty() ? "DESCRIBE" : fields[4];

    AuthChallenge c;
    korb::rtsp::ChallengeProblem problem = korb::rtsp::ChallengeProblem::kNone;
    const bool ok = korb::rtsp::ChooseChallenge(values, &c, &problem);
    bool hostile = false;
    // NUL and line feed were already used up as separators, so of the line breaks a carriage
    // return is what can still be inside a value. One such value is enough to have the whole list
    // refused.
    for (const std::string& v : values) {
        hostile = hostile || HoldsLineBreakOrNul(v);
    }
    if (hostile) {
        FUZZ_CHECK(!ok && problem == korb::rtsp::ChallengeProblem::kLineBreakOrNul,
                   "a challenge with a line break is not answered");
    }
    // Checked in both directions: success must leave kNone, and a refusal must set something else.
    FUZZ_CHECK(ok == (problem == korb::rtsp::ChallengeProblem::kNone), "a refusal says why");
    if (!ok) {
        return 0;
    }
    FUZZ_CHECK(!HoldsLineBreakOrNul(c.realm) && !HoldsLineBreakOrNul(c.nonce) &&
                   !HoldsLineBreakOrNul(c.opaque),
               "the challenge's values hold no line break");
    // The factor is 0x01010101, which repeats the first byte four times: 0x05 gives the count
    // 0x05050505, and 0xff still fits 32 bits. Empty input has no first byte to read.
    const uint32_t nc = size > 0 ? data[0] * 16843009u : 1;
    const std::string value =
        korb::rtsp::AuthorizationValue(c, user, password, method, uri, nc, "0a4f113b");
    FUZZ_CHECK(!HoldsLineBreakOrNul(value), "the Authorization value is one header line");
    // Basic is settled before the line break check below, because Base64 turns a line break in the
    // user name or password into ordinary characters.
    if (c.scheme == AuthChallenge::Scheme::kBasic) {
        FUZZ_CHECK(value == "Basic " + Base64(user + ":" + password), "Basic is user:password");
        return 0;
    }
    FUZZ_CHECK(c.scheme == AuthChallenge::Scheme::kDigest && !c.nonce.empty(),
               "a chosen Digest challenge has a nonce");
    // The password is left out on purpose: a Digest answer carries it only inside the hash, so a
    // line break there cannot reach the header.
    if (HoldsLineBreakOrNul(user) || HoldsLineBreakOrNul(uri) || HoldsLineBreakOrNul(method)) {
        FUZZ_CHECK(value.empty(), "an answer that would carry a line break is not made");
        return 0;
    }
    const std::string head = "Digest username=" + Quoted(user) + ", realm=" + Quoted(c.realm) +
                             ", nonce=" + Quoted(c.nonce) + ", uri=" + Quoted(uri) +
                             ", response=\"";
    // A value that matches is at least as long as head, which the substr below needs for its start
    // position.
    FUZZ_CHECK(value.compare(0, head.size(), head) == 0, "user, realm, nonce and URI lead");
    // A truncated response gives a shorter substr, which IsHex32 refuses by its length; the size
    // is compared before the closing quote is indexed.
    FUZZ_CHECK(IsHex32(value.substr(head.size(), 32)) && value.size() > head.size() + 32 &&
                   value[head.size() + 32] == '"',
               "the response is 32 hex digits");
    // The answer has the syntax of a challenge: it reads back with the values
    // the challenge gave.
    AuthChallenge back;
    FUZZ_CHECK(korb::rtsp::ChooseChallenge({value}, &back), "the answer reads back");
    // This also covers the escaping: a realm holding a quote goes out with a backslash and must
    // come back without it.
    FUZZ_CHECK(back.realm == c.realm && back.nonce == c.nonce && back.opaque == c.opaque,
               "realm, nonce and opaque go back as they came");
    return 0;
}
