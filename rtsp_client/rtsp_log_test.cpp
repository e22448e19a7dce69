#include "rtsp_log.h"

#include <gtest/gtest.h>

namespace korb::rtsp {
namespace {

TEST(RtspLogTest, UrlsLoseTheirUserPart) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"rtsp://u:secret@host:554/s: 401", "rtsp://***@host:554/s: 401"},
        {"open rtsp://u:p@ss@host/s and rtsp://host/t", "open rtsp://***@host/s and rtsp://host/t"},
        {"rtsp://host/a@b", "rtsp://host/a@b"},
        {"no url here", "no url here"},
        {"x://", "x://"},
        // Found by the rtsp_url fuzz target: a quote in the password ended the URL early.
        {"'rtsp://u:it's@host/s' failed", "'rtsp://***@host/s' failed"},
        {"open \"rtsp://u:p\"w@host\"", "open \"rtsp://***@host\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutCredentials(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace korb::rtsp
