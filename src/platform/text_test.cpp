#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/case_name.h"

namespace korb {
namespace {

TEST(CopyTerminated, CutsToTheFieldAndAlwaysTerminates) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(7u, CopyTerminated(field, "0123456789"));
    EXPECT_STREQ("0123456", field);

    EXPECT_EQ(3u, CopyTerminated(field, "abc"));
    EXPECT_STREQ("abc", field);

    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(0u, CopyTerminated(field, nullptr));
    EXPECT_STREQ("", field);

    char one[1] = {'x'};
    EXPECT_EQ(0u, CopyTerminated(one, "abc"));
    EXPECT_EQ('\0', one[0]);

    EXPECT_EQ(0u, CopyTerminated(nullptr, 0, "abc"));  // no field at all
}

TEST(CopyTerminated, ExtraLimitOnCharacters) {
    char field[32];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(5u, CopyTerminatedMax(field, sizeof field, "0123456789", 5));
    EXPECT_STREQ("01234", field);
    // The field still wins when it is the smaller limit.
    EXPECT_EQ(3u, CopyTerminatedMax(field, 4, "0123456789", 20));
    EXPECT_STREQ("012", field);
}

struct WidenCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

void PrintTo(const WidenCase& c, std::ostream* os) {
    testing::PrintCaseName(c.what, os);
}

class WidenTest : public ::testing::TestWithParam<WidenCase> {};

TEST_P(WidenTest, DecodesOrReplaces) {
    EXPECT_EQ(GetParam().wide, Widen(GetParam().utf8)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WidenTest,
    ::testing::Values(WidenCase{"ASCII", "CH1_0", L"CH1_0"},
                      WidenCase{"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa5",
                                L"\u00e9\u20ac\U0001F3A5"},
                      WidenCase{"stray continuation byte", "a\x80z", L"a\uFFFDz"},
                      WidenCase{"cut at the end", "ab\xe2\x82", L"ab\uFFFD\uFFFD"},
                      WidenCase{"overlong NUL is no NUL", std::string("\xc0\x80", 2),
                                L"\uFFFD\uFFFD"},
                      WidenCase{"overlong slash", "\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},
                      WidenCase{"surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
                      WidenCase{"past U+10FFFF", "\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      WidenCase{"Latin-1 byte", "caf\xe9", L"caf\uFFFD"}));

TEST(Narrow, RoundTripsAndReplacesNonCharacters) {
    std::wstring wide = L"\u00e9\u20ac\U0001F3A5 CH1_0";
    EXPECT_EQ(wide, Widen(Narrow(wide)));
    EXPECT_EQ("\xef\xbf\xbd", Narrow(std::wstring(1, static_cast<wchar_t>(0xD800))));
    if (sizeof(wchar_t) == 4) {  // a 16-bit wchar_t cannot hold a value past U+10FFFF
        EXPECT_EQ("\xef\xbf\xbd", Narrow(std::wstring(1, static_cast<wchar_t>(0x110000))));
    }
}

}  // namespace
}  // namespace korb
