#include "rtsp_url.h"

#include <gtest/gtest.h>

namespace korb::rtsp {
namespace {

struct UrlCase {
    const char* url;
    const char* user;
    const char* password;
    const char* expectedUrl;  // null: the URL is refused
    const char* expectedSafeUrl;
    const char* expectedHost;
    uint16_t expectedPort;
};

const UrlCase kUrlCases[] = {
    {"rtsp://cam.example:8554/live/ch1", "admin", "p@ss:w/rd%",
     "rtsp://admin:p%40ss%3Aw%2Frd%25@cam.example:8554/live/ch1",
     "rtsp://cam.example:8554/live/ch1", "cam.example", 8554},
    {"rtsp://cam.example/live?x=1", "a b", "", "rtsp://a%20b:@cam.example/live?x=1",
     "rtsp://cam.example/live?x=1", "cam.example", 554},
    {"RTSP://cam.example", "u", "p", "rtsp://u:p@cam.example", "rtsp://cam.example", "cam.example",
     554},
    {"rtsps://cam.example/s", "", "", "rtsps://cam.example/s", "rtsps://cam.example/s",
     "cam.example", 322},
    // Start's credentials replace those of the URL; without them the URL's stay.
    {"rtsp://old:secret@cam.example/s", "new", "pw", "rtsp://new:pw@cam.example/s",
     "rtsp://cam.example/s", "cam.example", 554},
    {"rtsp://old:se@cret@cam.example/s", "", "", "rtsp://old:se@cret@cam.example/s",
     "rtsp://cam.example/s", "cam.example", 554},
    {"rtsp://[::1]:8554/s", "u", "p", "rtsp://u:p@[::1]:8554/s", "rtsp://[::1]:8554/s", "::1",
     8554},
    {"http://cam.example/s", "u", "p", nullptr, nullptr, nullptr, 0},
    {"rtsp://", "u", "p", nullptr, nullptr, nullptr, 0},
    {"rtsp://:554/s", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://cam.example:0/s", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://cam.example:65536/s", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://cam.example:12ab/s", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://[::1/s", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://cam.example/a b", "", "", nullptr, nullptr, nullptr, 0},
    {"rtsp://cam.example/s\r\nX-Injected: 1", "", "", nullptr, nullptr, nullptr, 0},
};

TEST(RtspUrlTest, CredentialsGoIntoTheUrlEncoded) {
    for (const UrlCase& c : kUrlCases) {
        SCOPED_TRACE(c.url);
        RtspTarget target;
        bool ok = BuildRtspTarget(c.url, c.user, c.password, &target);
        if (c.expectedUrl == nullptr) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(target.url, c.expectedUrl);
        EXPECT_EQ(target.safeUrl, c.expectedSafeUrl);
        EXPECT_EQ(target.host, c.expectedHost);
        EXPECT_EQ(target.port, c.expectedPort);
    }
}

TEST(RtspUrlTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("@:/?#[]%+ \xC3\xA9"), "%40%3A%2F%3F%23%5B%5D%25%2B%20%C3%A9");
}

}  // namespace
}  // namespace korb::rtsp
