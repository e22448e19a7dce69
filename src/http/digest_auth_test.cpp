#include "http/digest_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "http/digest_http_request_handler.h"
#include "http/digest_test_support.h"
#include "http/http_handler_imp.h"
#include "platform/text.h"

namespace korb {
namespace {

using testing::OpensslMd5Hex;
using testing::ParseDigestFields;

const char kCnonceRandom[] = "0123456789abcdef0123456789abcd";

std::string ExpectedResponse(const std::string& user, const std::string& realm,
                             const std::string& password, const std::string& method,
                             const std::string& uri, const std::string& nonce,
                             const std::string& nc, const std::string& cnonce) {
    const std::string ha1 = OpensslMd5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = OpensslMd5Hex(method + ":" + uri);
    return OpensslMd5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

struct ChallengeCase {
    const char* name;
    const char* raw_headers;
    const char* realm;
    const char* nonce;
    const char* opaque;  // null: none in the challenge
};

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
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"\", nonce=\"x\"\r\n\r\n", "",
     "x", nullptr},
    {"no challenge at all", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "", "",
     nullptr},
    {"opaque",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"A\", "
     "nonce=\"Zm9v\", algorithm=MD5, qop=\"auth\", opaque=\"0123abcd\"\r\n\r\n",
     "A", "Zm9v", "0123abcd"},
    {"empty opaque",
     "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest opaque=\"\", realm=\"A\", "
     "nonce=\"q\"\r\n\r\n",
     "A", "q", ""},
};

struct FormCase {
    DigestHeaderForm form;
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
                char suffix[16];
                std::snprintf(suffix, sizeof(suffix), "%02u", count);
                const std::string cnonce = std::string(kCnonceRandom) + suffix;
                std::string expected =
                    std::string("Authorization: Digest username=\"admin\", realm=\"") + c.realm +
                    "\", nonce=\"" + c.nonce + "\", uri=\"" + in.uri + "\"" + form.after_uri +
                    " response=\"" +
                    ExpectedResponse("admin", c.realm, "secret", "GET", in.uri, c.nonce, nc,
                                     cnonce) +
                    "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
                if (c.opaque != nullptr) {
                    expected += std::string(", opaque=\"") + c.opaque + "\"";
                }
                EXPECT_EQ(ComposeDigestAuthorization(in), expected)
                    << c.name << ", count " << count;
            }
        }
    }
}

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
                                                   "00000000", std::string(kCnonceRandom) + "00"));
}

TEST(DigestAuthTest, MethodNamesFollowTheirTables) {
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

Http_Request Account(const char* user, const char* password) {
    Http_Request r;
    CopyTerminated(r.UserName, user);
    CopyTerminated(r.Password, password);
    return r;
}

class HandlerDigestTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GetHttpHandlerImp().NonceCount(); }
    void TearDown() override { GetHttpHandlerImp().SetNonceCount(saved_); }
    uint32_t saved_ = 0;
};

// The process-wide count: the first header carries 0, the eleventh 10, and
// cnonce ends in the same count; the random part differs every time.
TEST_F(HandlerDigestTest, CountsFromZeroAndCnonceCarriesTheCount) {
    HttpHandler_Imp& handler = GetHttpHandlerImp();
    handler.SetNonceCount(0);
    const Http_Request request = Account("admin", "pw");
    const std::wstring raw = Widen(kChallenges[0].raw_headers);
    std::set<std::string> randoms;
    const std::regex cnonce_shape("[0-9a-f]{30}([0-9]+)");
    for (int i = 0; i <= 10; ++i) {
        std::string header =
            Narrow(handler.BuildDigestAuthorization(raw, L"/a", HTTP_VERB_GET, &request));
        auto f = ParseDigestFields(header);
        char nc[16];
        std::snprintf(nc, sizeof(nc), "%08d", i);
        EXPECT_EQ(f["nc"], nc);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(f["cnonce"], m, cnonce_shape)) << f["cnonce"];
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%02d", i);
        EXPECT_EQ(m[1].str(), suffix);
        randoms.insert(f["cnonce"].substr(0, 30));
        EXPECT_EQ(f["response"], ExpectedResponse("admin", "R1", "pw", "GET", "/a", "abc123",
                                                  f["nc"], f["cnonce"]));
        EXPECT_NE(header.find("\",algorithm=MD5, response="), std::string::npos) << header;
    }
    EXPECT_EQ(randoms.size(), 11u);
    EXPECT_EQ(handler.NonceCount(), 11u);
}

// nc has eight digits; servers refuse a ninth, so the count wraps to 0.
TEST_F(HandlerDigestTest, CountWrapsBeforeANinthDigit) {
    HttpHandler_Imp& handler = GetHttpHandlerImp();
    handler.SetNonceCount(kNonceCountWrap - 1);
    const Http_Request request = Account("admin", "pw");
    const std::wstring raw = Widen(kChallenges[1].raw_headers);
    auto last = ParseDigestFields(
        Narrow(handler.BuildDigestAuthorization(raw, L"/", HTTP_VERB_POST, &request)));
    auto first = ParseDigestFields(
        Narrow(handler.BuildDigestAuthorization(raw, L"/", HTTP_VERB_POST, &request)));
    EXPECT_EQ(last["nc"], "99999999");
    EXPECT_EQ(last["cnonce"].substr(30), "99999999");
    EXPECT_EQ(first["nc"], "00000000");
    EXPECT_EQ(first["cnonce"].substr(30), "00");
    EXPECT_EQ(handler.NonceCount(), 1u);
}

TEST(DigestRequestHandlerTest, EveryHandlerStartsAtZeroWithTheBlankBeforeAlgorithm) {
    const Http_Request request = Account("op", "pw");
    const std::wstring raw = Widen(kChallenges[4].raw_headers);
    for (int i = 0; i < 2; ++i) {
        DigestHttpRequestHandler handler;
        std::string header =
            Narrow(handler.BuildDigestAuthorization(raw, L"/sub", HTTP_VERB_POST, &request));
        EXPECT_NE(header.find("uri=\"/sub\", algorithm=MD5, response="), std::string::npos)
            << header;
        auto f = ParseDigestFields(header);
        EXPECT_EQ(f["nc"], "00000000");
        EXPECT_EQ(f["opaque"], "0123abcd");
        EXPECT_EQ(f["response"],
                  ExpectedResponse("op", "A", "pw", "POST", "/sub", "Zm9v", f["nc"], f["cnonce"]));
        EXPECT_EQ(handler.NonceCount(), 1u);
    }
}

// A header with a line break would go out as two headers; a NUL would cut it.
TEST(DigestAuthTest, HeaderStaysOneLineWhateverTheValuesHold) {
    struct Case {
        const char* what;
        std::string raw_headers;
        std::string user;
    };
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
        EXPECT_EQ(header.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.what;
        EXPECT_EQ(header.rfind("Authorization: Digest username=\"admin", 0), 0u) << c.what;
        EXPECT_NE(header.find(", qop=auth, nc=00000000"), std::string::npos) << c.what;
    }
}

TEST(DigestAuthTest, ChallengeValueNeedsBothQuotes) {
    bool found = true;
    EXPECT_EQ(ChallengeValue("realm=\"open", "realm", &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(ChallengeValue("Realm=\"x\"", "realm", &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(ChallengeValue("a realm=\"x y\" b", "realm", &found), "x y");
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace korb
