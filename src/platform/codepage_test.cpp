#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/testing/case_name.h"

namespace korb {
namespace {

// Sets LC_CTYPE for one test and puts the old one back.
class CodepageTest : public ::testing::Test {
protected:
    void SetUp() override { old_ = std::setlocale(LC_CTYPE, nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, old_.c_str()); }
    bool Use(const char* locale) { return std::setlocale(LC_CTYPE, locale) != nullptr; }
    std::string old_;
};

const char kCafe[] = "Caf\xc3\xa9 \xe2\x82\xac 5";    // "Café € 5"
const char kJapanese[] = "\xe6\x9d\xb1\xe4\xba\xac";  // two characters

TEST_F(CodepageTest, CLocaleKeepsAsciiAndMarksEverythingElse) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the system's setting, not the C locale's";
#endif
    ASSERT_TRUE(Use("C"));
    EXPECT_EQ("CH1 Front-Door_2", Utf8ToAnsi("CH1 Front-Door_2"));
    // One '?' per character, not per byte.
    EXPECT_EQ("Caf? ? 5", Utf8ToAnsi(kCafe));
    EXPECT_EQ("??", Utf8ToAnsi(kJapanese));
    EXPECT_EQ("", Utf8ToAnsi(""));
}

TEST_F(CodepageTest, Utf8LocaleCopiesWellFormedText) {
    if (!Use("C.UTF-8") && !Use("C.utf8") && !Use("en_US.UTF-8")) {
        GTEST_SKIP() << "no UTF-8 locale on this machine";
    }
    EXPECT_EQ(kCafe, Utf8ToAnsi(kCafe));
    EXPECT_EQ(kJapanese, Utf8ToAnsi(kJapanese));
    EXPECT_EQ("a?b", Utf8ToAnsi("a\xff"
                                "b"));
}

struct CharsetCase {
    const char* what;
    const char* charset;
    std::string utf8;
    std::string want;
};

void PrintTo(const CharsetCase& c, std::ostream* os) {
    testing::PrintCaseName(c.what, os);
}

class CharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTest, ConvertsOrMarks) {
    EXPECT_EQ(GetParam().want, Utf8ToCharset(GetParam().utf8, GetParam().charset))
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, CharsetTest,
    ::testing::Values(
        // The Western Windows code page: the euro sign is 0x80 there.
        CharsetCase{"Windows-1252", "CP1252", kCafe, "Caf\xe9 \x80 5"},
        CharsetCase{"Latin-1 has no euro sign", "ISO-8859-1", kCafe, "Caf\xe9 ? 5"},
        CharsetCase{"characters the target lacks", "CP1252", kJapanese, "??"},
        CharsetCase{"stray byte", "CP1252", "a\x80z", "a?z"},
        CharsetCase{"Latin-1 byte that is not UTF-8", "CP1252", "caf\xe9", "caf?"},
        CharsetCase{"cut at the end", "CP1252", "ab\xe2\x82", "ab??"},
        CharsetCase{"overlong encoding", "CP1252", "\xc0\xaf", "??"},
        CharsetCase{"surrogate", "CP1252", "\xed\xa0\x80", "???"},
        CharsetCase{"double-byte code page", "CP932", kJapanese, "\x93\x8c\x8b\x9e"},
        CharsetCase{"UTF-8 target copies", "UTF-8", kJapanese, kJapanese},
        CharsetCase{"UTF-8 target marks bad bytes", "utf8", "x\xc3", "x?"},
        CharsetCase{"unknown character set keeps ASCII", "NO-SUCH-CHARSET", kCafe, "Caf? ? 5"},
        CharsetCase{"embedded NUL is kept", "CP1252", std::string("a\0b", 3),
                    std::string("a\0b", 3)}));

TEST(CharsetLong, LongTextConverts) {
    std::string utf8;
    std::string want;
    for (int i = 0; i < 5000; ++i) {
        utf8 += "\xc3\xa9x";
        want += "\xe9x";
    }
    EXPECT_EQ(want, Utf8ToCharset(utf8, "CP1252"));
}

}  // namespace
}  // namespace korb
