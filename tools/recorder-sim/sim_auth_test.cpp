#include "sim_auth.h"

#include <gtest/gtest.h>

namespace korb::sim {
namespace {

TEST(SimAuthTest, Md5MatchesTheRfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.first), c.second) << c.first;
    }
}

TEST(SimAuthTest, ParsesQuotedAndBareParametersInAnySpacing) {
    struct Case {
        const char* header;
        const char* nc;
        const char* uri;
    };
    const Case cases[] = {
        // The way libcurl writes it.
        {"Digest username=\"admin\", realm=\"R\", nonce=\"n1\", uri=\"/a?b=1\", "
         "cnonce=\"c\", nc=00000001, qop=auth, response=\"r\", algorithm=MD5",
         "00000001", "/a?b=1"},
        // No blank after the uri's comma, decimal nc.
        {"Digest username=\"admin\", realm=\"R\", nonce=\"n1\", uri=\"/a\",algorithm=MD5, "
         "response=\"r\", qop=auth, nc=00000010, cnonce=\"c10\"",
         "00000010", "/a"},
        {"digest   username = \"admin\" ,realm=\"R\",nc=7,uri=\"/x\"", "7", "/x"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> p;
        ASSERT_TRUE(ParseDigestAuthorization(c.header, &p)) << c.header;
        EXPECT_EQ(p["username"], "admin") << c.header;
        EXPECT_EQ(p["realm"], "R") << c.header;
        EXPECT_EQ(p["nc"], c.nc) << c.header;
        EXPECT_EQ(p["uri"], c.uri) << c.header;
    }
    std::map<std::string, std::string> p;
    EXPECT_FALSE(ParseDigestAuthorization("Basic YWRtaW46eA==", &p));
}

TEST(SimAuthTest, BasicCredentialsMustMatchExactly) {
    // "admin:admin123", "admin:" and "admin:wrong" in Base64.
    EXPECT_TRUE(CheckBasic("Basic YWRtaW46YWRtaW4xMjM=", "admin", "admin123"));
    EXPECT_TRUE(CheckBasic("basic  YWRtaW46YWRtaW4xMjM= ", "admin", "admin123"));
    EXPECT_TRUE(CheckBasic("Basic YWRtaW46", "admin", ""));
    EXPECT_FALSE(CheckBasic("Basic YWRtaW46d3Jvbmc=", "admin", "admin123"));
    EXPECT_FALSE(CheckBasic("Basic YWRtaW46YWRtaW4xMjM=", "admin", "admin12"));
    EXPECT_FALSE(CheckBasic("Basic !!!!", "admin", "admin123"));
    EXPECT_FALSE(CheckBasic("Digest username=\"admin\"", "admin", "admin123"));
    EXPECT_FALSE(CheckBasic("", "admin", "admin123"));
}

}  // namespace
}  // namespace korb::sim
