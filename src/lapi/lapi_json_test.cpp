#include "lapi/lapi_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korb {
namespace {

void SetResponse(Http_Request* r, const std::string& text) {
    char* heap = new char[kResponseHeapSize]();
    std::memcpy(heap, text.data(), text.size());
    r->SetResponseHeap(heap);
}

struct EnvelopeCase {
    const char* name;
    std::string text;
    std::string url;
    int32_t code;
    std::string string;
    int32_t status;
    bool document_is_object;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, ReadsTheChainUpToTheFirstBadMember) {
    const EnvelopeCase& c = GetParam();
    Http_Request r;
    SetResponse(&r, c.text);
    LapiResponseInfo info = {};
    const Json::Value document = GetLapiJson()->ParseEnvelope(&r, &info);
    EXPECT_EQ(document.isObject(), c.document_is_object);
    EXPECT_EQ(std::string(info.ResponseURL), c.url);
    EXPECT_EQ(info.ResponseCode, c.code);
    EXPECT_EQ(std::string(info.ResponseString), c.string);
    EXPECT_EQ(info.StatusCode, c.status);
}

std::string Wrap(const std::string& members) {
    return "{\"Response\":{" + members + "}}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"Complete",
                     Wrap("\"ResponseURL\":\"/LAPI/V1.0/a\",\"ResponseCode\":0,"
                          "\"ResponseString\":\"Succeed\",\"StatusCode\":0"),
                     "/LAPI/V1.0/a", 0, "Succeed", 0, true},
        EnvelopeCase{"Refused",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":4,"
                          "\"ResponseString\":\"No\",\"StatusCode\":50801"),
                     "u", 4, "No", 50801, true},
        EnvelopeCase{"NoUrlStopsBeforeTheCode",
                     Wrap("\"ResponseCode\":2,\"ResponseString\":\"x\",\"StatusCode\":3"), "", 0,
                     "", 0, true},
        EnvelopeCase{"CodeAsRealStops",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":1.0,"
                          "\"ResponseString\":\"x\",\"StatusCode\":3"),
                     "u", 0, "", 0, true},
        EnvelopeCase{"CodeAsStringStops",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":\"1\","
                          "\"ResponseString\":\"x\",\"StatusCode\":3"),
                     "u", 0, "", 0, true},
        EnvelopeCase{"CodeBeyond32BitsStops",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":2147483648,"
                          "\"ResponseString\":\"x\",\"StatusCode\":3"),
                     "u", 0, "", 0, true},
        EnvelopeCase{"StringAsNumberStopsBeforeStatus",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":1,"
                          "\"ResponseString\":5,\"StatusCode\":3"),
                     "u", 1, "", 0, true},
        EnvelopeCase{"StatusAsBooleanIsSkipped",
                     Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":1,"
                          "\"ResponseString\":\"s\",\"StatusCode\":true"),
                     "u", 1, "s", 0, true},
        EnvelopeCase{"LongTextsAreCut",
                     Wrap("\"ResponseURL\":\"" + std::string(100, 'u') +
                          "\",\"ResponseCode\":0,\"ResponseString\":\"" + std::string(40, 's') +
                          "\",\"StatusCode\":7"),
                     std::string(64, 'u'), 0, std::string(31, 's'), 7, true},
        EnvelopeCase{"ResponseNotAnObject", "{\"Response\":[1,2]}", "", 0, "", 0, true},
        EnvelopeCase{"CommentsAreAllowed",
                     "// recorder\n" + Wrap("\"ResponseURL\":\"u\",/* c */\"ResponseCode\":0,"
                                            "\"ResponseString\":\"s\",\"StatusCode\":9"),
                     "u", 0, "s", 9, true},
        EnvelopeCase{"NotJson", "<html>busy</html>", "", 0, "", 0, false},
        EnvelopeCase{"TopLevelArray", "[{\"Response\":{}}]", "", 0, "", 0, false},
        EnvelopeCase{"Empty", "", "", 0, "", 0, false},
        EnvelopeCase{"TooDeep", std::string(5000, '[') + std::string(5000, ']'), "", 0, "", 0,
                     false}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

TEST(ParseEnvelope, WithoutRecordOrTextNothingIsRead) {
    Http_Request r;
    LapiResponseInfo info = {};
    EXPECT_TRUE(GetLapiJson()->ParseEnvelope(&r, &info).isNull());  // no buffer at all
    SetResponse(&r, Wrap("\"ResponseURL\":\"u\""));
    EXPECT_TRUE(GetLapiJson()->ParseEnvelope(&r, nullptr).isNull());
}

TEST(ParseEnvelope, ABufferFilledToTheLastByteIsReadNoFurther) {
    Http_Request r;
    char* heap = new char[kResponseHeapSize];
    std::memset(heap, ' ', kResponseHeapSize);  // no terminator anywhere
    const std::string text = Wrap("\"ResponseURL\":\"u\",\"ResponseCode\":3");
    std::memcpy(heap, text.data(), text.size());
    r.SetResponseHeap(heap);
    LapiResponseInfo info = {};
    GetLapiJson()->ParseEnvelope(&r, &info);
    EXPECT_EQ(info.ResponseCode, 3);
}

struct IntCase {
    const char* json;
    bool taken;
    int32_t value;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.json;
}

class IntegerRuleTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerRuleTest, OnlyWholeNumbersInRange) {
    const IntCase& c = GetParam();
    Json::Value document;
    ASSERT_TRUE(ParseJsonText((std::string("{\"v\":") + c.json + "}").c_str(), 1000, &document));
    int32_t field = -99;
    EXPECT_EQ(ReadOptionalInt(document, "v", &field), c.taken);
    EXPECT_EQ(field, c.taken ? c.value : -99);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegerRuleTest,
                         ::testing::Values(IntCase{"25", true, 25}, IntCase{"-7", true, -7},
                                           IntCase{"2147483647", true, 2147483647},
                                           IntCase{"-2147483648", true, INT32_MIN},
                                           IntCase{"2147483648", false, 0},
                                           IntCase{"-2147483649", false, 0},
                                           IntCase{"18446744073709551615", false, 0},
                                           IntCase{"25.0", false, 0}, IntCase{"1e2", false, 0},
                                           IntCase{"true", false, 0}, IntCase{"\"3\"", false, 0},
                                           IntCase{"null", false, 0}, IntCase{"[1]", false, 0},
                                           IntCase{"{}", false, 0}));

TEST(ReadingRules, TextsAreCutAndTerminated) {
    Json::Value document;
    ASSERT_TRUE(
        ParseJsonText("{\"t\":\"abcdefghij\",\"z\":\"ab\\u0000cd\",\"n\":5}", 1000, &document));
    char field[8];
    std::memset(field, '#', sizeof(field));
    EXPECT_TRUE(ReadOptionalText(document, "t", field));
    EXPECT_STREQ(field, "abcdefg");
    EXPECT_TRUE(ReadOptionalTextMax(document, "t", field, 3));
    EXPECT_STREQ(field, "abc");
    EXPECT_TRUE(ReadOptionalText(document, "z", field));
    EXPECT_STREQ(field, "ab");
    EXPECT_FALSE(ReadOptionalText(document, "n", field));  // a number is no text
    EXPECT_STREQ(field, "ab");
    EXPECT_FALSE(ReadOptionalText(document, "missing", field));
}

TEST(ReadingRules, ContainersAbsentOrMistypedCountAsEmpty) {
    Json::Value document;
    ASSERT_TRUE(ParseJsonText("{\"o\":{\"a\":1},\"s\":\"x\",\"l\":[1]}", 1000, &document));
    bool ok = false;
    EXPECT_EQ(ObjectMember(document, "o", &ok).size(), 1u);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ObjectMember(document, "missing", &ok).isObject());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ObjectMember(document, "s", &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ArrayMember(document, "o", &ok).isArray());
    EXPECT_FALSE(ok);
    EXPECT_EQ(ArrayMember(document, "l", &ok).size(), 1u);
    EXPECT_TRUE(ok);
    // Looking into something that is no object never throws.
    EXPECT_EQ(FindMember(Json::Value("text"), "a"), nullptr);
    EXPECT_EQ(FindMember(Json::Value(Json::arrayValue), "a"), nullptr);
    int32_t v = 0;
    EXPECT_FALSE(ReadOptionalInt(Json::Value(3), "a", &v));
}

TEST(ReadingRules, ListsFillInOrderUpToCapacity) {
    Json::Value document;
    ASSERT_TRUE(ParseJsonText("{\"l\":[4,\"x\",6,1.5,true,8,9]}", 1000, &document));
    int32_t packed[3] = {};
    EXPECT_EQ(ReadPackedIntList(document["l"], packed, 3), 3u);
    EXPECT_EQ(packed[0], 4);
    EXPECT_EQ(packed[1], 6);
    EXPECT_EQ(packed[2], 8);
    int32_t positional[4] = {};
    ReadPositionalIntList(document["l"], positional, 4);
    EXPECT_EQ(positional[0], 4);
    EXPECT_EQ(positional[1], 0);
    EXPECT_EQ(positional[2], 6);
    EXPECT_EQ(positional[3], 0);

    ASSERT_TRUE(ParseJsonText("[{\"a\":1},5,{\"a\":3},{\"a\":4}]", 1000, &document));
    std::string visited;
    ForEachObjectElement(document, 3, [&visited](size_t i, const Json::Value& e) {
        visited += std::to_string(i) + ":" + std::to_string(e["a"].asInt()) + " ";
    });
    EXPECT_EQ(visited, "0:1 2:3 ");  // 5 keeps position 1; capacity 3 ends the walk
}

TEST(WritingRules, NumbersGoOutUnsignedAndStyled) {
    Json::Value document(Json::objectValue);
    document["b"] = UIntValue(int32_t{-1});
    document["a"] = UIntValue(uint32_t{7});
    EXPECT_EQ(RenderStyled(document), "{\n   \"a\" : 7,\n   \"b\" : 4294967295\n}\n");
}

TEST(WritingRules, BodyBuffers) {
    Http_Request r;
    ASSERT_TRUE(StoreTerminatedBody(&r, "{}"));
    EXPECT_EQ(r.BodyLength, 2u);
    EXPECT_EQ(std::string(r.Body, 3), std::string("{}\0", 3));

    ASSERT_TRUE(StoreExactBody(&r, "abc"));
    EXPECT_EQ(r.BodyLength, 3u);
    EXPECT_EQ(std::string(r.Body, 3), "abc");

    ASSERT_TRUE(StorePaddedBody(&r, "xyz", 256));
    EXPECT_EQ(r.BodyLength, 256u);
    EXPECT_EQ(std::string(r.Body, 256), "xyz" + std::string(253, '\0'));

    EXPECT_FALSE(StorePaddedBody(&r, std::string(256, 'x'), 256));
    EXPECT_EQ(r.Body, nullptr);
    EXPECT_EQ(r.BodyLength, 0u);
}

}  // namespace
}  // namespace korb
