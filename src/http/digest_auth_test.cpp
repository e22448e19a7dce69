/*
 * Checks Digest answers by building each expected header from its parts and comparing it with what
 * the plug-in returns, with hashes from the OpenSSL helpers so that an error in the plug-in's own
 * hashing cannot cancel itself out. Raw 401 header text goes either straight into
 * ComposeDigestAuthorization, with a fixed count and random part, or through the handlers and
 * BuildDigestAuthorizationText, which take a count and draw the random part themselves. In that
 * second group the test reads nc and cnonce back out of the header before recomputing the
 * response. The tables of challenges are shared between tests, some of which pick a row by its
 * index. Tests on the process-wide handler share its nonce count, so their fixture saves and
 * restores it.
 */
#include "http/digest_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "http/digest_http_request_handler.h"
#include "http/digest_test_support.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "platform/text.h"

namespace korb {
namespace {

using testing::OpensslMd5Hex;
using testing::ParseDigestFields;

// Thirty digits, the length DigestInput asks for. A fixed value makes the whole header
// predictable; the count is appended to it, so count 1 gives a cnonce ending in "abcd01".
const char kCnonceRandom[] = "0123456789abcdef0123456789abcd";

// The MD5 response for qop auth: HA1 covers user, realm and password, HA2 covers method and URI,
// and the outer hash joins them with nonce, nc and cnonce. The nc must be the eight-digit text of
// the header, since "1" and "00000001" hash differently. The fixed ":auth:" makes it unfit for the
// form without qop.
std::string ExpectedResponse(const std::string& user, const std::string& realm,
                             const std::string& password, const std::string& method,
                             const std::string& uri, const std::string& nonce,
                             const std::string& nc, const std::string& cnonce) {
    const std::string ha1 = OpensslMd5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = OpensslMd5Hex(method + ":" + uri);
    return OpensslMd5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

// One 401 and the values the answer must take from it. All rows expect MD5 with qop auth, so the
// test can build the rest of the header the same way for each.
struct ChallengeCase {
    const char* name;
    const char* raw_headers;
    const char* realm;
    const char* nonce;
    const char* opaque;  // null: none in the challenge
};

// Rows 0, 1 and 4 are also used by index in later tests, which repeat their realm, nonce or opaque
// as literals. Add new rows at the end, or those tests will read another challenge.
const ChallengeCase kChallenges[] = {
    {"realm first",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R1\", qop=\"auth\", "
     "nonce=\"abc123\"\r\nContent-Length: 0\r\n\r\n",
     "R1", "abc123", nullptr},
    {"nonce first",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n-9\", algorithm=MD5, "
     "realm=\"Recorder Realm\", qop=\"auth\"\r\n\r\n",
     "Recorder Realm", "n-9", nullptr},
    {"empty realm",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"\", nonce=\"x\", "
     "qop=\"auth\"\r\n\r\n",
     "", "x", nullptr},
    {"no challenge at all", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "", "",
     nullptr},
    {"opaque",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"A\", "
     "nonce=\"Zm9v\", algorithm=MD5, qop=\"auth\", opaque=\"0123abcd\"\r\n\r\n",
     "A", "Zm9v", "0123abcd"},
    {"empty opaque",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest opaque=\"\", realm=\"A\", "
     "nonce=\"q\", qop=\"auth\"\r\n\r\n",
     "A", "q", ""},
};

// The two header layouts differ in a single blank, and that blank is checked because the header is
// compared as a whole string.
struct FormCase {
    DigestHeaderForm form;
    // The text between the closing quote of uri and the blank before response.
    const char* after_uri;
};

const FormCase kForms[] = {
    {DigestHeaderForm::kHandler, ",algorithm=MD5,"},
    {DigestHeaderForm::kRequestHandler, ", algorithm=MD5,"},
};

// The whole header for every challenge, both forms and two counts, with a
// response hash computed independently.
TEST(DigestAuthTest, ComposesTheHeaderFromTheChallenge) {
    for (const ChallengeCase& c : kChallenges) {
        for (const FormCase& form : kForms) {
            // Composing uses the count as given, so 0 comes out as 00000000 here; keeping 0 out of
            // real headers is left to DigestNonceCount. The value 10 fills the two-digit suffix
            // exactly, and 99999999 is the largest count that fits nc.
            for (uint32_t count : {0u, 10u, 99999999u}) {
                DigestInput in;
                in.raw_headers = c.raw_headers;
                in.uri = "/LAPI/V1.0/Channels/System/ChannelDetailInfos?x=1";
                in.method = "GET";
                in.user = "admin";
                in.password = "secret";
                in.count = count;
                in.cnonce_random = kCnonceRandom;
                in.form = form.form;
                char nc[16];
                std::snprintf(nc, sizeof(nc), "%08u", count);
                // The cnonce suffix is padded to two digits, not eight: count 0 gives "00", 10
                // gives "10" and 99999999 gives all eight digits. Both texts come from the same
                // count.
                char suffix[16];
                std::snprintf(suffix, sizeof(suffix), "%02u", count);
                const std::string cnonce = std::string(kCnonceRandom) + suffix;
                // Field order, blanks and quotes are all part of the comparison: qop and nc stand
                // without quotes, the other values after the algorithm with them.
                std::string expected =
                    std::string("Authorization: Digest username=\"admin\", realm=\"") + c.realm +
                    "\", nonce=\"" + c.nonce + "\", uri=\"" + in.uri + "\"" + form.after_uri +
                    " response=\"" +
                    ExpectedResponse("admin", c.realm, "secret", "GET", in.uri, c.nonce, nc,
                                     cnonce) +
                    "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
                // Null and empty are different cases: without opaque in the challenge the field is
                // left out, while opaque="" must come back as an empty quoted value.
                if (c.opaque != nullptr) {
                    expected += std::string(", opaque=\"") + c.opaque + "\"";
                }
                EXPECT_EQ(ComposeDigestAuthorization(in), expected)
                    << c.name << ", count " << count;
            }
        }
    }
}

// The method is part of HA2, so a DELETE hashed as GET would give a response the server rejects.
// The count is left at its default of 1, hence nc 00000001 and the cnonce suffix 01.
TEST(DigestAuthTest, DeleteHashesItsOwnMethodName) {
    DigestInput in;
    in.raw_headers = kChallenges[0].raw_headers;
    in.uri = "/LAPI/V1.0/Channels/1/Media/Video";
    in.method = HandlerMethodName(HTTP_VERB_DELETE);
    in.user = "u";
    in.password = "p";
    in.cnonce_random = kCnonceRandom;
    auto fields = ParseDigestFields(ComposeDigestAuthorization(in));
    EXPECT_EQ(fields["response"], ExpectedResponse("u", "R1", "p", "DELETE", in.uri, "abc123",
                                                   "00000001", std::string(kCnonceRandom) + "01"));
}

TEST(DigestAuthTest, MethodNamesFollowTheirTables) {
    // The four arrays run in parallel, so a new verb needs an entry at the same position in each.
    // The last verb, 42, is outside the named ones and shows the fallback: GET in both name tables
    // and no body.
    const HttpVerb verbs[] = {
        HTTP_VERB_POST, HTTP_VERB_GET,    HTTP_VERB_HEAD,   HTTP_VERB_PUT,
        HTTP_VERB_LINK, HTTP_VERB_DELETE, HTTP_VERB_UNLINK, static_cast<HttpVerb>(42)};
    const char* handler[] = {"POST", "GET", "GET", "PUT", "GET", "DELETE", "GET", "GET"};
    const char* platform[] = {"POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK", "GET"};
    const bool body[] = {true, false, false, true, false, false, false, false};
    for (size_t i = 0; i < sizeof(verbs) / sizeof(verbs[0]); ++i) {
        EXPECT_STREQ(HandlerMethodName(verbs[i]), handler[i]) << i;
        EXPECT_STREQ(PlatformMethodName(verbs[i]), platform[i]) << i;
        EXPECT_EQ(VerbCarriesBody(verbs[i]), body[i]) << i;
    }
}

// Sets the two account fields the Digest answer needs; the tests pass the method and URI
// separately.
Http_Request Account(const char* user, const char* password) {
    Http_Request r;
    CopyTerminated(r.UserName, user);
    CopyTerminated(r.Password, password);
    return r;
}

// GetHttpHandlerImp hands out one shared handler, so a count changed here would carry over into
// whatever test runs next.
class HandlerDigestTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GetHttpHandlerImp().NonceCount(); }
    // GoogleTest runs this even when an ASSERT has ended the test body early, so the saved count
    // is put back on failure too.
    void TearDown() override { GetHttpHandlerImp().SetNonceCount(saved_); }
    uint32_t saved_ = 0;
};

// The process-wide count: the first header carries 1 (a strict server takes
// 00000000 for a replay), the eleventh 11, and cnonce ends in the same count;
// the random part differs every time.
TEST_F(HandlerDigestTest, CountsFromOneAndCnonceCarriesTheCount) {
    HttpHandler_Imp& handler = GetHttpHandlerImp();
    // Earlier tests may have moved the shared count, so it is set to a known start before the
    // first header.
    handler.SetNonceCount(1);
    const Http_Request request = Account("admin", "pw");
    const std::wstring raw = Widen(kChallenges[0].raw_headers);
    std::set<std::string> randoms;
    // The first 30 digits are the random part and the group captures what follows. For count 11
    // the whole cnonce has 32 characters and the group holds "11".
    const std::regex cnonce_shape("[0-9a-f]{30}([0-9]+)");
    // Eleven rounds take the counts 1 to 11 and so cross from one digit to two, where the suffix
    // goes from "09" to "10" and nc from 00000009 to 00000010.
    for (int i = 0; i <= 10; ++i) {
        std::string header =
            Narrow(handler.BuildDigestAuthorization(raw, L"/a", HTTP_VERB_GET, &request));
        auto f = ParseDigestFields(header);
        char nc[16];
        std::snprintf(nc, sizeof(nc), "%08d", i + 1);
        EXPECT_EQ(f["nc"], nc);
        std::smatch m;
        // ASSERT ends the test when the shape is wrong, because the capture read below exists only
        // after a match. The match refers into the string held by f, which therefore has to
        // outlive m.
        ASSERT_TRUE(std::regex_match(f["cnonce"], m, cnonce_shape)) << f["cnonce"];
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%02d", i + 1);
        EXPECT_EQ(m[1].str(), suffix);
        randoms.insert(f["cnonce"].substr(0, 30));
        // The random part cannot be known beforehand, so the hash is recomputed from the nc and
        // cnonce the header carries. This also proves that the values sent are the ones that were
        // hashed.
        EXPECT_EQ(f["response"], ExpectedResponse("admin", "R1", "pw", "GET", "/a", "abc123",
                                                  f["nc"], f["cnonce"]));
        // The shared handler writes the form without a blank before algorithm.
        EXPECT_NE(header.find("\",algorithm=MD5, response="), std::string::npos) << header;
    }
    // A set drops duplicates, so eleven entries mean that no two headers had the same random part.
    EXPECT_EQ(randoms.size(), 11u);
    // NonceCount gives the next count to take: eleven headers starting from 1 leave 12.
    EXPECT_EQ(handler.NonceCount(), 12u);
}

// nc has eight digits; servers refuse a ninth, so the count wraps to 1.
TEST_F(HandlerDigestTest, CountWrapsBeforeANinthDigit) {
    HttpHandler_Imp& handler = GetHttpHandlerImp();
    // One below the wrap is 99999999, the last count with eight digits. The first header takes it
    // and moves the count to 1, the second takes 1 and leaves 2.
    handler.SetNonceCount(kNonceCountWrap - 1);
    const Http_Request request = Account("admin", "pw");
    const std::wstring raw = Widen(kChallenges[1].raw_headers);
    // The two calls must stay separate statements in this order, since each takes one count from
    // the shared handler.
    auto last = ParseDigestFields(
        Narrow(handler.BuildDigestAuthorization(raw, L"/", HTTP_VERB_POST, &request)));
    auto first = ParseDigestFields(
        Narrow(handler.BuildDigestAuthorization(raw, L"/", HTTP_VERB_POST, &request)));
    EXPECT_EQ(last["nc"], "99999999");
    EXPECT_EQ(last["cnonce"].substr(30), "99999999");
    EXPECT_EQ(first["nc"], "00000001");
    // The suffix shrinks back to two digits together with nc; a suffix still counting past the
    // wrap would show 100000000 here.
    EXPECT_EQ(first["cnonce"].substr(30), "01");
    EXPECT_EQ(handler.NonceCount(), 2u);
}

// Unlike the shared handler, each DigestHttpRequestHandler has a count of its own, so no fixture
// has to restore anything.
TEST(DigestRequestHandlerTest, EveryHandlerStartsAtOneWithTheBlankBeforeAlgorithm) {
    const Http_Request request = Account("op", "pw");
    const std::wstring raw = Widen(kChallenges[4].raw_headers);
    for (int i = 0; i < 2; ++i) {
        // Constructed inside the loop on purpose: a count shared between objects would give the
        // second one nc 00000002.
        DigestHttpRequestHandler handler;
        std::string header =
            Narrow(handler.BuildDigestAuthorization(raw, L"/sub", HTTP_VERB_POST, &request));
        EXPECT_NE(header.find("uri=\"/sub\", algorithm=MD5, response="), std::string::npos)
            << header;
        auto f = ParseDigestFields(header);
        EXPECT_EQ(f["nc"], "00000001");
        EXPECT_EQ(f["opaque"], "0123abcd");
        EXPECT_EQ(f["response"],
                  ExpectedResponse("op", "A", "pw", "POST", "/sub", "Zm9v", f["nc"], f["cnonce"]));
        EXPECT_EQ(handler.NonceCount(), 2u);
    }
}

// A header with a line break would go out as two headers; a NUL would cut it.
TEST(DigestAuthTest, HeaderStaysOneLineWhateverTheValuesHold) {
    // The values are strings rather than char pointers because one challenge holds a NUL, at which
    // a pointer would end.
    struct Case {
        const char* what;
        std::string raw_headers;
        std::string user;
    };
    // The NUL row needs its length, 49, spelled out, as the literal would otherwise stop at the
    // NUL; change the number whenever the text changes. The first two rows have a quoted value cut
    // by a line end, the last puts the break in the account instead of the challenge.
    const Case cases[] = {
        {"realm that runs past its line",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\r\nX-Injected: 1\r\n"
         "WWW-Authenticate: Digest nonce=\"n\"\r\n\r\n",
         "admin"},
        {"opaque that runs past its line",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n\", "
         "opaque=\"o\r\nX-Injected: 1\"\r\n\r\n",
         "admin"},
        {"nonce with a NUL",
         std::string("WWW-Authenticate: Digest realm=\"R\", nonce=\"a\0b\"\r\n", 49), "admin"},
        {"user name with CR LF", kChallenges[0].raw_headers, "admin\r\nX-Injected: 1"},
    };
    for (const Case& c : cases) {
        DigestInput in;
        in.raw_headers = c.raw_headers;
        in.uri = "/LAPI/V1.0/System/DeviceInfo";
        in.method = "GET";
        in.user = c.user;
        in.password = "secret";
        in.cnonce_random = kCnonceRandom;
        const std::string header = ComposeDigestAuthorization(in);
        // The explicit length 3 puts the NUL into the set of characters searched for; without it
        // only CR and LF would be looked for.
        EXPECT_EQ(header.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.what;
        // The prefix stops before the closing quote of the user name, so the check leaves open
        // what becomes of the text after "admin" in the last case.
        EXPECT_EQ(header.rfind("Authorization: Digest username=\"admin", 0), 0u) << c.what;
        // Only the shape of the response is checked, 32 hex digits after the MD5 label, since the
        // test does not fix which cleaned value goes into the hash.
        EXPECT_TRUE(
            std::regex_search(header, std::regex("algorithm=MD5, response=\"[0-9a-f]{32}\"")))
            << c.what;
    }
}

// One switch for HA1, HA2 and the response, because all three must use the algorithm of the
// challenge.
std::string Hash(bool sha256, const std::string& text) {
    return sha256 ? testing::OpensslSha256Hex(text) : OpensslMd5Hex(text);
}

// The challenges real servers send, each answered as RFC 7616 (and RFC 2069
// without qop) says, the whole header compared with one computed here.
struct VariantCase {
    const char* name;
    std::string raw_headers;
    const char* realm;            // as hashed
    const char* realm_in_header;  // as quoted in the answer
    const char* nonce;
    const char* opaque;  // null: none
    bool sha256;
    // When false, the expected header has no qop, nc or cnonce, and the hash leaves them out as
    // well.
    bool qop;  // false: the RFC 2069 form
    bool stale;
};

// OnlyAnswersWithQopTakeACount uses rows 0 (with qop) and 6 (without) by index, so add new rows at
// the end. In the escaped row the hash sees the realm with plain quotes and one backslash, while
// the header repeats the backslash escapes as sent.
const VariantCase kVariants[] = {
    {"Basic first, in its own header",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"basic-realm\"\r\n"
     "WWW-Authenticate: Digest realm=\"R\", nonce=\"n1\", qop=\"auth\"\r\n\r\n",
     "R", "R", "n1", nullptr, false, true, false},
    {"Basic first, in the same header",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"basic-realm\", Digest "
     "realm=\"R\", nonce=\"n2\", qop=\"auth\"\r\n\r\n",
     "R", "R", "n2", nullptr, false, true, false},
    {"names in other letter case",
     "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: DIGEST Realm=\"R\", NONCE=\"n3\", "
     "QOP=\"auth\", Algorithm=md5, OPAQUE=\"op\"\r\n\r\n",
     "R", "R", "n3", "op", false, true, false},
    {"escaped quotes and backslash in the realm",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"the \\\"main\\\" NVR \\\\ "
     "1\", nonce=\"n4\", qop=\"auth\"\r\n\r\n",
     "the \"main\" NVR \\ 1", "the \\\"main\\\" NVR \\\\ 1", "n4", nullptr, false, true, false},
    {"tokens without quotes",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=R, nonce=YWJj/ZGVm==, "
     "qop=auth, algorithm=MD5\r\n\r\n",
     "R", "R", "YWJj/ZGVm==", nullptr, false, true, false},
    {"a challenge folded over two lines",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\",\r\n\tnonce=\"n5\", "
     "qop=\"auth\"\r\n\r\n",
     "R", "R", "n5", nullptr, false, true, false},
    {"no qop (RFC 2069)",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n6\", "
     "opaque=\"o6\"\r\n\r\n",
     "R", "R", "n6", "o6", false, false, false},
    {"auth and auth-int offered",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n7\", "
     "qop=\"auth-int, auth\"\r\n\r\n",
     "R", "R", "n7", nullptr, false, true, false},
    {"SHA-256 only",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n8\", "
     "qop=\"auth\", algorithm=SHA-256\r\n\r\n",
     "R", "R", "n8", nullptr, true, true, false},
    {"SHA-256 first, MD5 second: MD5",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"s\", "
     "qop=\"auth\", algorithm=SHA-256\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n9\", "
     "qop=\"auth\", algorithm=MD5\r\n\r\n",
     "R", "R", "n9", nullptr, false, true, false},
    {"stale nonce",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", nonce=\"n10\", "
     "qop=\"auth\", stale=TRUE\r\n\r\n",
     "R", "R", "n10", nullptr, false, true, true},
    {"stale quoted, the http-auth way",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", qop=\"auth\", "
     "nonce=\"n11\", algorithm=\"MD5\", stale=\"true\"\r\n\r\n",
     "R", "R", "n11", nullptr, false, true, true},
    {"not stale",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R\", qop=\"auth\", "
     "nonce=\"n12\", algorithm=\"MD5\", stale=\"false\"\r\n\r\n",
     "R", "R", "n12", nullptr, false, true, false},
};

TEST(DigestVariantTest, EachChallengeIsAnsweredAsItsServerExpects) {
    for (const VariantCase& c : kVariants) {
        DigestChallenge chosen;
        // ASSERT leaves the test at the first refused challenge, as the fields of chosen mean
        // nothing after a refusal.
        ASSERT_TRUE(ChooseDigestChallenge(ParseAuthChallenges(c.raw_headers), &chosen)) << c.name;
        EXPECT_EQ(chosen.stale, c.stale) << c.name;
        // The stale flag is reached by two routes, the chosen challenge and the helper that reads
        // the raw text; both must agree for every row.
        EXPECT_EQ(DigestChallengeIsStale(c.raw_headers), c.stale) << c.name;

        DigestInput in;
        in.raw_headers = c.raw_headers;
        in.uri = "/LAPI/V1.0/System/DeviceInfo";
        in.method = "GET";
        in.user = "admin";
        in.password = "secret";
        in.count = 1;
        in.cnonce_random = kCnonceRandom;
        const std::string cnonce = std::string(kCnonceRandom) + "01";
        const std::string ha1 = Hash(c.sha256, std::string("admin:") + c.realm + ":secret");
        const std::string ha2 = Hash(c.sha256, "GET:" + in.uri);
        // With qop the hash joins HA1, nonce, nc, cnonce, "auth" and HA2; the RFC 2069 form joins
        // HA1, nonce and HA2. Mixing the two gives a well-formed header that the server rejects.
        const std::string response =
            c.qop ? Hash(c.sha256, ha1 + ":" + c.nonce + ":00000001:" + cnonce + ":auth:" + ha2)
                  : Hash(c.sha256, ha1 + ":" + c.nonce + ":" + ha2);
        // The algorithm is written in its standard spelling whatever the challenge held: "md5"
        // comes back as MD5, and a challenge that names none is answered with algorithm=MD5.
        std::string expected = std::string("Authorization: Digest username=\"admin\", realm=\"") +
                               c.realm_in_header + "\", nonce=\"" + c.nonce + "\", uri=\"" +
                               in.uri + "\",algorithm=" + (c.sha256 ? "SHA-256" : "MD5") +
                               ", response=\"" + response + "\"";
        // The input carries a count and a random part in every case, so the row without qop also
        // proves that they are ignored there.
        if (c.qop) {
            expected += ", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\"";
        }
        if (c.opaque != nullptr) {
            expected += std::string(", opaque=\"") + c.opaque + "\"";
        }
        EXPECT_EQ(ComposeDigestAuthorization(in), expected) << c.name;
    }
}

// -sess algorithms, auth-int alone and algorithms the plug-in does not know
// are not answered; the line names what the server offered.
TEST(DigestVariantTest, ChallengesThePlugInCannotAnswerAreRefusedWithALine) {
    // The last field is the bracketed end of the log line; the wording before it is common to all
    // cases.
    struct Case {
        const char* name;
        const char* challenge;
        const char* line;
    };
    // Defaults show in the line: a challenge without algorithm is reported as MD5 and one without
    // qop as "none". The last case puts two Digest challenges in one header and expects both, in
    // the order sent and joined by a semicolon.
    const Case cases[] = {
        {"MD5-sess", "Digest realm=\"R\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess",
         "(algorithm=MD5-sess, qop=auth)"},
        {"SHA-256-sess", "Digest realm=\"R\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256-sess",
         "(algorithm=SHA-256-sess, qop=auth)"},
        {"auth-int only", "Digest realm=\"R\", nonce=\"n\", qop=\"auth-int\"",
         "(algorithm=MD5, qop=auth-int)"},
        {"two the plug-in cannot answer",
         "Digest realm=\"R\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\", Digest "
         "realm=\"R\", nonce=\"m\", algorithm=MD5-sess",
         "(algorithm=SHA-512-256, qop=auth; algorithm=MD5-sess, qop=none)"},
    };
    testing::CapturingSink log;
    for (const Case& c : cases) {
        const std::string raw = std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") +
                                c.challenge + "\r\n\r\n";
        DigestNonceCount counter;
        // The sink lives through all cases, so it is emptied before each; otherwise the comparison
        // below would also see the lines of earlier cases.
        log.Clear();
        const Http_Request request = Account("admin", "pw");
        EXPECT_EQ(BuildDigestAuthorizationText(raw, "/", "GET", request, counter,
                                               DigestHeaderForm::kHandler),
                  "")
            << c.name;
        // Comparing the whole list demands exactly one line, so a second message fails as well as
        // a wrong text.
        EXPECT_EQ(log.Entries(),
                  (std::vector<std::string>{
                      std::string("[DX-KORB] The recorder's Digest challenge is not supported ") +
                      c.line + "\n"}))
            << c.name;
        // The refusal has to come before the count is taken, so that a challenge without an answer
        // leaves no gap in the sequence.
        EXPECT_EQ(counter.Peek(), 1u) << c.name << ": no count taken";
    }
}

// The RFC 2069 answer carries no nc, so it takes no count; an answer with
// qop takes one.
TEST(DigestVariantTest, OnlyAnswersWithQopTakeACount) {
    const Http_Request request = Account("admin", "pw");
    DigestNonceCount counter;
    // The header itself is dropped; the test is about the counter, which is shared by both calls
    // so that the second check shows one step from 1 to 2.
    BuildDigestAuthorizationText(kVariants[6].raw_headers, "/", "GET", request, counter,
                                 DigestHeaderForm::kHandler);
    EXPECT_EQ(counter.Peek(), 1u);
    BuildDigestAuthorizationText(kVariants[0].raw_headers, "/", "GET", request, counter,
                                 DigestHeaderForm::kHandler);
    EXPECT_EQ(counter.Peek(), 2u);
}

TEST(AuthChallengeParserTest, ReadsSchemesParametersAndTokens) {
    // Commas separate both parameters and challenges, so the parser must see that Basic and NTLM
    // open new challenges. Two further Digest texts must not count: one belongs to another header
    // name, the other follows the blank line that ends the headers.
    const std::vector<AuthChallenge> challenges = ParseAuthChallenges(
        "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
        "WWW-Authenticate: Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", "
        "Basic realm=\"simple\"\r\nWWW-Authenticate: Negotiate abc+/de==, NTLM\r\n"
        "X-Other: Digest realm=\"not a challenge\"\r\n\r\n"
        "WWW-Authenticate: Digest realm=\"after the headers\"\r\n");
    // Newauth, Basic, Negotiate and NTLM make four. ASSERT guards the indexing below, which would
    // run past the end of a shorter list.
    ASSERT_EQ(challenges.size(), 4u);
    EXPECT_EQ(challenges[0].scheme, "Newauth");
    ASSERT_EQ(challenges[0].params.size(), 3u);
    EXPECT_EQ(*challenges[0].Find("title"), "Login to \"apps\"");
    EXPECT_EQ(*challenges[0].Find("type"), "1");
    EXPECT_EQ(challenges[1].scheme, "Basic");
    EXPECT_EQ(*challenges[1].Find("realm"), "simple");
    EXPECT_EQ(challenges[2].scheme, "Negotiate");
    // The padding "==" belongs to the token; read as a name and a value it would turn up in params
    // instead.
    EXPECT_EQ(challenges[2].token68, "abc+/de==");
    EXPECT_TRUE(challenges[2].params.empty());
    EXPECT_EQ(challenges[3].scheme, "NTLM");
}

// No challenge at all: the answer has empty values and the recorder's
// answer to it decides, as before.
TEST(AuthChallengeParserTest, WithoutAnyChallengeTheValuesAreEmpty) {
    DigestChallenge chosen;
    ASSERT_TRUE(ChooseDigestChallenge(
        ParseAuthChallenges("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"), &chosen));
    EXPECT_EQ(chosen.realm, "");
    EXPECT_EQ(chosen.nonce, "");
    // With no challenge the default of qop auth stays, so the answer carries nc and cnonce. A
    // Digest challenge that lacks qop sets this to false instead.
    EXPECT_TRUE(chosen.qop_auth);
    EXPECT_EQ(chosen.algorithm, DigestAlgorithm::kMD5);
}

// Basic (or other schemes) without Digest: nothing is answered, neither in
// Basic (the password in clear text) nor as a Digest with empty values; the
// line names the schemes offered.
TEST(AuthChallengeParserTest, ChallengesWithoutDigestAreNotAnswered) {
    struct Case {
        const char* name;
        const char* raw_headers;
        const char* schemes;
    };
    // The second case shows that the scheme decides, not the presence of a nonce. In the third,
    // "basic" and "Basic" count as one scheme, named once in the spelling that came first.
    const Case cases[] = {
        {"Basic alone", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\n",
         "Basic"},
        {"Basic with a nonce of its own",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R\", nonce=\"n\"\r\n\r\n",
         "Basic"},
        {"Basic twice and NTLM",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: basic realm=\"R\"\r\n"
         "WWW-Authenticate: Basic realm=\"S\", NTLM\r\n\r\n",
         "basic, NTLM"},
    };
    testing::CapturingSink log;
    for (const Case& c : cases) {
        DigestChallenge chosen;
        std::string refused;
        // The direct call checks the bare list of schemes; the call further down checks the same
        // list inside the log line.
        EXPECT_FALSE(ChooseDigestChallenge(ParseAuthChallenges(c.raw_headers), &chosen, &refused))
            << c.name;
        EXPECT_EQ(refused, c.schemes) << c.name;
        log.Clear();
        DigestNonceCount counter;
        const Http_Request request = Account("admin", "secret-pw");
        EXPECT_EQ(BuildDigestAuthorizationText(c.raw_headers, "/", "GET", request, counter,
                                               DigestHeaderForm::kHandler),
                  "")
            << c.name;
        EXPECT_EQ(log.Entries(),
                  (std::vector<std::string>{std::string("[DX-KORB] The recorder offers no Digest "
                                                        "challenge, only ") +
                                            c.schemes +
                                            "; the plug-in answers Digest alone and never sends "
                                            "the password in clear text\n"}))
            << c.name;
        // As with an unsupported Digest challenge, returning no header must leave the counter at
        // its start of 1.
        EXPECT_EQ(counter.Peek(), 1u) << c.name << ": no count taken";
        // Staleness is a property of a Digest challenge, so text that offers other schemes alone
        // reports false.
        EXPECT_FALSE(DigestChallengeIsStale(c.raw_headers)) << c.name;
    }
}

}  // namespace
}  // namespace korb
