/*
 * Checks the formatter and the debug sinks from three sides. A table compares FormatWide results
 * with the text expected of the Windows run-time. A fixture installs a capturing sink in the
 * process to see the exact entries that DebugPrint and DebugPrintA emit. The default sink reads
 * its environment once per process, so its settings are tested by starting a probe program anew
 * for each one and comparing what it writes.
 */
#include "platform/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/case_name.h"
#include "platform/testing/child_process.h"

namespace korb {
namespace {

// got is already formatted when the row is built, so the test body only compares two finished
// strings; what names the row in failures.
struct FormatCase {
    const char* what;
    std::wstring got;
    std::wstring want;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// so it has to stay in the namespace of FormatCase.
void PrintTo(const FormatCase& c, std::ostream* os) {
    testing::PrintCaseName(c.what, os);
}

// Each row formats at construction, so the table reads like the log lines.
class FormatWideTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatWideTest, PrintsWhatWindowsWould) {
    EXPECT_EQ(GetParam().want, GetParam().got) << GetParam().what;
}

// Five bytes but four characters, since the last letter takes two bytes; the precision row below
// relies on that difference.
const char kCafe[] = "caf\xc3\xa9";  // UTF-8

// Some rows sit on an edge. "%.4S" of kCafe stops after the byte c3, which opens a two-byte
// character, so NarrowText drops it and "caf" remains. 0x1FF as %hhx keeps the low byte, ff;
// 0x18000 as %hd keeps 0x8000, which is -32768. "%-*d" with 3 and 8 takes the width first, then
// the value, giving "8  ". The smallest int is spelled -2147483647 - 1 because 2147483648 does not
// fit an int.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatWideTest,
    ::testing::Values(
        FormatCase{"%S takes narrow text", FormatWide(L"http://%S:%d/", "10.0.0.5", 80),
                   L"http://10.0.0.5:80/"},
        FormatCase{"%S narrow UTF-8 becomes wide", FormatWide(L"[%S]", kCafe), L"[caf\u00e9]"},
        FormatCase{"%s takes wide text", FormatWide(L"[%s]", L"wide \u00e9"), L"[wide \u00e9]"},
        FormatCase{"%ws takes wide text", FormatWide(L"dir: %ws", L"/opt/x"), L"dir: /opt/x"},
        FormatCase{"%hs takes narrow text", FormatWide(L"%hs", "n"), L"n"},
        FormatCase{"%ls takes wide text", FormatWide(L"%ls", L"w"), L"w"},
        FormatCase{"null texts",
                   FormatWide(L"%S %s", static_cast<const char*>(nullptr),
                              static_cast<const wchar_t*>(nullptr)),
                   L"(null) (null)"},
        FormatCase{"text width and left alignment", FormatWide(L"[%5S][%-4s]", "ab", L"c"),
                   L"[   ab][c   ]"},
        FormatCase{"precision bounds an unterminated narrow text", FormatWide(L"[%.3S]", "abcdef"),
                   L"[abc]"},
        FormatCase{"precision never cuts a UTF-8 character", FormatWide(L"[%.4S]", kCafe),
                   L"[caf]"},
        FormatCase{"%d", FormatWide(L"%d %d %i", 0, -2147483647 - 1, 42), L"0 -2147483648 42"},
        FormatCase{"%x lower, %X upper", FormatWide(L"%x %X %#x", 0xBEEFu, 0xbeefu, 255u),
                   L"beef BEEF 0xff"},
        FormatCase{"%02X pads with zeros", FormatWide(L"%02X:%02X", 5u, 0xABu), L"05:AB"},
        FormatCase{"%hhx takes one byte", FormatWide(L"%hhx %hhx", 0x1FF, 0x0A), L"ff a"},
        FormatCase{"%hd takes 16 bits", FormatWide(L"%hd %hu", 0x18000, 0x1FFFF), L"-32768 65535"},
        FormatCase{"%lu and %ld are 32 bits as on Windows", FormatWide(L"%lu %ld", 4294967295u, -1),
                   L"4294967295 -1"},
        FormatCase{
            "%lld and %I64d are 64 bits",
            FormatWide(L"%lld %I64d %llu", -5000000000LL, 6000000000LL, 18446744073709551615ULL),
            L"-5000000000 6000000000 18446744073709551615"},
        FormatCase{"%zu is pointer sized", FormatWide(L"%zu", static_cast<size_t>(123)), L"123"},
        FormatCase{"widths from arguments", FormatWide(L"[%*d][%-*d][%.*S]", 4, 7, 3, 8, 2, "xyz"),
                   L"[   7][8  ][xy]"},
        FormatCase{"%08d and %2d", FormatWide(L"%08d|%2d|%4d", -42, 5, 2024), L"-0000042| 5|2024"},
        FormatCase{"%c is wide, %C narrow", FormatWide(L"%c%C", L'\u00e9', 'x'), L"\u00e9x"},
        FormatCase{"%f", FormatWide(L"%.2f %g", 3.14159, 0.5), L"3.14 0.5"},
        FormatCase{"%% and %n", FormatWide(L"100%% done%n", static_cast<int*>(nullptr)),
                   L"100% done"},
        FormatCase{"unknown conversion shown as written", FormatWide(L"a%yb"), L"a%yb"},
        FormatCase{"pattern ending inside a conversion", FormatWide(L"tail %-"), L"tail %-"}));

// The width is two digits per byte of a pointer: six digits of value get ten leading zeros on 64
// bits and two on 32.
TEST(FormatWide, PointerIsUpperCaseHexOfPointerWidth) {
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF));
    std::wstring want = sizeof(void*) == 8 ? L"0000000000ABCDEF" : L"00ABCDEF";
    EXPECT_EQ(want, FormatWide(L"%p", p));
}

TEST(FormatWide, LongTextIsNotCut) {
    std::string big(100000, 'a');
    EXPECT_EQ(std::wstring(100000, L'a') + L"!", FormatWide(L"%S!", big.c_str()));
}

// Write runs while Emit holds the sink mutex, which is not recursive, so a sink must not call
// DebugPrint or SetDebugSink from here.
class CaptureSink final : public DebugSink {
public:
    void Write(const std::string& entry) override { entries.push_back(entry); }
    std::vector<std::string> entries;
};

// The process-wide pointer refers to sink_, a member of the fixture, so TearDown has to put the
// old sink back before the fixture is destroyed.
class DebugPrintTest : public ::testing::Test {
protected:
    void SetUp() override { old_ = SetDebugSink(&sink_); }
    void TearDown() override { SetDebugSink(old_); }
    CaptureSink sink_;
    DebugSink* old_ = nullptr;
};

// The second entry must arrive without a line break, because only the default sink adds one. The
// third call swaps the roles: in a narrow pattern %s takes the UTF-8 text and %S the wide one.
TEST_F(DebugPrintTest, EachCallIsOneUtf8EntryAsFormatted) {
    DebugPrint(L"[DX-KORB] login %S:%d failed, name %s\n", "10.1.1.9", 80, L"caf\u00e9");
    DebugPrint(L"no line end");
    DebugPrintA("[DX-KORB] narrow %s=%d %S", kCafe, 3, L"w\u00e9");
    ASSERT_EQ(3u, sink_.entries.size());
    EXPECT_EQ("[DX-KORB] login 10.1.1.9:80 failed, name caf\xc3\xa9\n", sink_.entries[0]);
    EXPECT_EQ("no line end", sink_.entries[1]);
    EXPECT_EQ("[DX-KORB] narrow caf\xc3\xa9=3 w\xc3\xa9", sink_.entries[2]);
}

TEST_F(DebugPrintTest, InstallReturnsThePreviousSink) {
    CaptureSink other;
    EXPECT_EQ(&sink_, SetDebugSink(&other));
    DebugPrint(L"to other");
    // Puts sink_ back before other goes out of scope, and shows in passing that other was the
    // installed one.
    EXPECT_EQ(&other, SetDebugSink(&sink_));
    EXPECT_TRUE(sink_.entries.empty());
    ASSERT_EQ(1u, other.entries.size());
}

// The default sink reads KORB_DEBUG once, at process start: a child process
// for each setting.
struct DefaultSinkCase {
    const char* korb_debug;  // null: unset
    bool writes;
};

void PrintTo(const DefaultSinkCase& c, std::ostream* os) {
    testing::PrintCaseName(
        c.korb_debug == nullptr ? "unset" : std::string("KORB_DEBUG=") + c.korb_debug, os);
}

class DefaultSinkTest : public ::testing::TestWithParam<DefaultSinkCase> {};

// Standard error is compared as a whole, so a stray line from the probe fails the test just as a
// missing one does.
TEST_P(DefaultSinkTest, WritesToStandardErrorOnlyWhenEnabled) {
    testing::ChildProcess child;
    ASSERT_TRUE(
        child.Start({KORB_PLATFORM_PROBE, "debug"}, {{"KORB_DEBUG", GetParam().korb_debug}}));
    std::string err;
    ASSERT_EQ(0, child.Finish(&err));
    if (GetParam().writes) {
        // One line each; a line break is added only where the entry has none.
        EXPECT_EQ("[probe] caf\xc3\xa9=7\n[probe] ends with its own break\n", err);
    } else {
        EXPECT_EQ("", err);
    }
}

// A host program that reads the lines names its descriptor: they go there
// (here standard output) and not to standard error; a descriptor that is not
// open leaves them on standard error.
TEST(DefaultSinkDescriptorTest, LinesGoToTheDescriptorTheHostNames) {
    {
        // Descriptor 1 is the child's standard output, which is where ReadLine gets the two lines;
        // Finish then shows that standard error stayed empty.
        testing::ChildProcess child;
        ASSERT_TRUE(child.Start({KORB_PLATFORM_PROBE, "debug"},
                                {{"KORB_DEBUG", "1"}, {"KORB_DEBUG_FD", "1"}}));
        std::string line;
        ASSERT_TRUE(child.ReadLine(&line));
        EXPECT_EQ(line, "[probe] caf\xc3\xa9=7");
        ASSERT_TRUE(child.ReadLine(&line));
        EXPECT_EQ(line, "[probe] ends with its own break");
        std::string err;
        ASSERT_EQ(0, child.Finish(&err));
        EXPECT_EQ(err, "");
    }
    // Each value is refused for its own reason: 77 is a number but not open in the child, x is not
    // a number, and -1 is negative.
    for (const char* fd : {"77", "x", "-1"}) {
        testing::ChildProcess child;
        ASSERT_TRUE(child.Start({KORB_PLATFORM_PROBE, "debug"},
                                {{"KORB_DEBUG", "1"}, {"KORB_DEBUG_FD", fd}}));
        std::string err;
        ASSERT_EQ(0, child.Finish(&err));
        EXPECT_EQ("[probe] caf\xc3\xa9=7\n[probe] ends with its own break\n", err) << fd;
    }
}

// Only an unset, empty or exactly "0" value turns the output off; other text, such as "yes", turns
// it on.
INSTANTIATE_TEST_SUITE_P(Settings, DefaultSinkTest,
                         ::testing::Values(DefaultSinkCase{nullptr, false},
                                           DefaultSinkCase{"", false}, DefaultSinkCase{"0", false},
                                           DefaultSinkCase{"1", true},
                                           DefaultSinkCase{"yes", true}));

}  // namespace
}  // namespace korb
