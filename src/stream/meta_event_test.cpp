#include "stream/meta_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korb {
namespace {

// An ONVIF metadata document in the shape recorders send: a source item
// naming the video source, then the data item.
std::string Document(const std::string& message_tag, const std::string& data_items,
                     const std::string& source_items =
                         "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" "
                         "Value=\"VideoSourceToken\"/>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<tt:Event><wsnt:NotificationMessage>"
           "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
           "tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic><wsnt:Message>" +
           message_tag + "<tt:Source>" + source_items + "</tt:Source><tt:Data>" + data_items +
           "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event>"
           "</tt:MetadataStream>";
}

const char kMessage[] =
    "<tt:Message UtcTime=\"2024-05-01T12:34:56Z\" PropertyOperation=\"Changed\">";

std::string MotionItem(const char* value) {
    return std::string("<tt:SimpleItem Name=\"IsMotion\" Value=\"") + value + "\"/>";
}

struct ParseCase {
    const char* label;
    std::string document;
    bool ok;
    bool motion;
    int32_t eventTime;
    uint16_t hour, minute, second;
};

class ParseMetaEventTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMetaEventTest, ReadsMotionAndTime) {
    const ParseCase& c = GetParam();
    MetaEventInfo info{};
    ASSERT_EQ(ParseMetaEvent(c.document, &info), c.ok);
    if (!c.ok) {
        return;
    }
    EXPECT_EQ(info.motion, c.motion);
    EXPECT_EQ(info.eventTime, c.eventTime);
    EXPECT_EQ(info.date.wYear, 2024);
    EXPECT_EQ(info.date.wMonth, 5);
    EXPECT_EQ(info.date.wDayOfWeek, 0);
    EXPECT_EQ(info.date.wDay, 1);
    EXPECT_EQ(info.date.wHour, c.hour);
    EXPECT_EQ(info.date.wMinute, c.minute);
    EXPECT_EQ(info.date.wSecond, c.second);
    EXPECT_EQ(info.date.wMilliseconds, 0);
}

// 2024-05-01T12:34:56Z
constexpr int32_t kT = 1714566896;

INSTANTIATE_TEST_SUITE_P(
    Documents, ParseMetaEventTest,
    ::testing::Values(
        ParseCase{"IsMotionTrue", Document(kMessage, MotionItem("true")), true, true, kT, 12, 34,
                  56},
        ParseCase{"IsMotionOne", Document(kMessage, MotionItem("1")), true, true, kT, 12, 34, 56},
        ParseCase{"IsMotionZero", Document(kMessage, MotionItem("0")), true, false, kT, 12, 34, 56},
        ParseCase{"IsMotionFalse", Document(kMessage, MotionItem("false")), true, false, kT, 12, 34,
                  56},
        ParseCase{"IsMotionYes", Document(kMessage, MotionItem("yes")), false, false, 0, 0, 0, 0},
        ParseCase{"MotionAlarm",
                  Document(kMessage, "<tt:SimpleItem Name=\"MotionAlarm\" Value=\"true\"/>"), true,
                  true, kT, 12, 34, 56},
        // The source item comes first and is skipped.
        ParseCase{
            "SkipsItemNotAboutMotion",
            Document(kMessage, "<tt:SimpleItem Name=\"State\" Value=\"x\"/>" + MotionItem("true")),
            true, true, kT, 12, 34, 56},
        // A camera's motion rule item stands in the source before IsMotion;
        // the named item wins over the first mention of motion.
        ParseCase{"IsMotionAfterTheRulesItem",
                  Document(kMessage, MotionItem("true"),
                           "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"V\"/>"
                           "<tt:SimpleItem Name=\"Rule\" Value=\"MyMotionDetectorRule\"/>"),
                  true, true, kT, 12, 34, 56},
        ParseCase{"NoMotionItem",
                  Document(kMessage, "<tt:SimpleItem Name=\"State\" Value=\"true\"/>"), false,
                  false, 0, 0, 0, 0},
        ParseCase{"ItemWithoutValue", Document(kMessage, "<tt:SimpleItem Name=\"IsMotion\"/>"),
                  false, false, 0, 0, 0, 0},
        ParseCase{"ItemWithoutClosingBracket",
                  "<tt:Message UtcTime=\"2024-05-01T12:34:56Z\"><tt:SimpleItem Name=\"IsMotion\" "
                  "Value=\"true\"",
                  false, false, 0, 0, 0, 0},
        ParseCase{"FractionalSeconds",
                  Document("<tt:Message UtcTime=\"2024-05-01T12:34:56.789Z\">", MotionItem("true")),
                  true, true, kT, 12, 34, 56},
        // An offset after the seconds is not applied.
        ParseCase{
            "OffsetIgnored",
            Document("<tt:Message UtcTime=\"2024-05-01T12:34:56+02:00\">", MotionItem("true")),
            true, true, kT, 12, 34, 56},
        ParseCase{"MissingUtcTime",
                  Document("<tt:Message PropertyOperation=\"Changed\">", MotionItem("true")), false,
                  false, 0, 0, 0, 0},
        ParseCase{"MissingMessage", "<tt:Data>" + MotionItem("true") + "</tt:Data>", false, false,
                  0, 0, 0, 0},
        ParseCase{"TimeWithoutSeconds",
                  Document("<tt:Message UtcTime=\"2024-05-01T12:34Z\">", MotionItem("true")), false,
                  false, 0, 0, 0, 0},
        // A 32-bit event time cannot hold instants before 1970 or after 2038.
        ParseCase{"BeforeEpoch",
                  Document("<tt:Message UtcTime=\"1969-12-31T23:59:59Z\">", MotionItem("true")),
                  false, false, 0, 0, 0, 0},
        ParseCase{"After2038",
                  Document("<tt:Message UtcTime=\"2040-01-01T00:00:00Z\">", MotionItem("true")),
                  false, false, 0, 0, 0, 0},
        // The date the host gets could not hold a field below zero.
        ParseCase{"NegativeDay",
                  Document("<tt:Message UtcTime=\"2024-05--1T12:34:56Z\">", MotionItem("true")),
                  false, false, 0, 0, 0, 0},
        ParseCase{"NegativeSecond",
                  Document("<tt:Message UtcTime=\"2024-05-01T12:34:-5Z\">", MotionItem("true")),
                  false, false, 0, 0, 0, 0},
        ParseCase{"MixedCase",
                  Document("<TT:MESSAGE UTCTIME=\"2024-05-01T12:34:56Z\">",
                           "<Tt:SimpleITEM NAME=\"ISMOTION\" VALUE=\"TRUE\"/>",
                           "<TT:SIMPLEITEM NAME=\"Token\" VALUE=\"1\"/>"),
                  true, true, kT, 12, 34, 56},
        ParseCase{"LowerCaseTime",
                  Document("<tt:Message UtcTime=\"2024-05-01t12:34:57z\">", MotionItem("true")),
                  true, true, kT + 1, 12, 34, 57},
        ParseCase{"Empty", "", false, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.label; });

TEST(BuildMotionEventTest, FillsRecordAndHostEvent) {
    MetaEventInfo info{};
    ASSERT_TRUE(ParseMetaEvent(Document(kMessage, MotionItem("true")), &info));
    MetaEventRecord record;
    HostEventRecord event;
    std::memset(&record, 0xAB, sizeof(record));
    std::memset(&event, 0xAB, sizeof(event));
    TimeBuffer32 clock = GetTimeBuffer32();
    BuildMotionEvent(info, &record, &event);

    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    auto word = [bytes](size_t offset) {
        uint32_t w;
        std::memcpy(&w, bytes + offset, 4);
        return w;
    };
    EXPECT_EQ(std::memcmp(bytes, "DrEx", 4), 0);
    EXPECT_EQ(word(4), 36u);
    EXPECT_EQ(word(8), 32849u);
    EXPECT_EQ(word(12), 0u);
    EXPECT_EQ(word(16), static_cast<uint32_t>(kT));
    EXPECT_LT(record.time.millitm, 1000);
    EXPECT_EQ(record.time.timezone, clock.timezone);
    EXPECT_EQ(record.time.dstflag, clock.dstflag);
    EXPECT_EQ(record.time.pad, 0);
    EXPECT_EQ(word(28), 0u);
    EXPECT_EQ(word(32), 1u);

    EXPECT_EQ(event.word0, 0u);
    EXPECT_EQ(event.channelIndex, 0);
    EXPECT_EQ(event.eventType, 32849u);
    EXPECT_EQ(event.data, &record);
    EXPECT_EQ(event.dataLength, 36u);
    EXPECT_EQ(event.time.wYear, 2024);
    EXPECT_EQ(event.time.wHour, 12);
    EXPECT_EQ(event.time.wSecond, 56);
    for (uint32_t r : event.reserved) {
        EXPECT_EQ(r, 0u);
    }

    info.motion = false;
    BuildMotionEvent(info, &record, &event);
    EXPECT_EQ(word(32), 0u);
}

}  // namespace
}  // namespace korb
