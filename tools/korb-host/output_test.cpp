#include "output.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace korb::cli {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Valid text passes unchanged; every ill-formed part becomes one U+FFFD, as
// the Unicode standard's own example (Table 3-8) has it.
TEST(ValidUtf8Test, IllFormedPartsBecomeOneReplacementEach) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ASCII and well-formed sequences", "Kamera \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5",
         "Kamera \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5"},
        {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
        {"a Latin-1 name", "Cam\xE9ra", "Cam" + kFffd + "ra"},
        {"overlong slash", "\xC0\xAF", kFffd + kFffd},
        {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"a surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"cut at the end", "ok\xE2\x82", "ok" + kFffd},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidUtf8(c.in), c.out) << c.what;
    }
}

TEST(ValidUtf8Test, JsonOutputIsValidUtf8Everywhere) {
    Json::Value doc(Json::objectValue);
    doc["name"] = "Cam\xE9ra";
    doc["list"].append("\xFF");
    doc["Cam\xE9"] = 1;
    const std::string text = RenderJson(doc);
    EXPECT_EQ(ValidUtf8(text), text);
    EXPECT_NE(text.find("\"Cam" + kFffd + "ra\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Cam" + kFffd + "\""), std::string::npos) << text;
}

}  // namespace
}  // namespace korb::cli
