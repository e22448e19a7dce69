#include "metadata_joiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korb::rtsp {
namespace {

const std::string kDoc =
    "<?xml version=\"1.0\"?>\n<tt:MetadataStream xmlns:tt=\"x\"><tt:Event>"
    "<tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/></tt:Event></tt:MetadataStream>";

struct Payload {
    int64_t timestamp;
    std::string text;
    size_t expectedDone;  // documents completed by this payload
};

struct JoinCase {
    const char* name;
    std::vector<Payload> payloads;
    std::vector<std::string> expected;
};

std::vector<JoinCase> JoinCases() {
    const std::string a = kDoc.substr(0, 40);
    const std::string b = kDoc.substr(40, 50);
    const std::string c = kDoc.substr(90);
    return {
        {"whole document at once", {{1, kDoc, 1}}, {kDoc}},
        {"two parts of one timestamp", {{1, a, 0}, {1, b + c, 1}}, {kDoc}},
        {"three parts, closing tag split",
         {{1, a + b, 0}, {1, c.substr(0, 5), 0}, {1, c.substr(5), 1}},
         {kDoc}},
        {"documents of following timestamps", {{1, kDoc, 1}, {2, kDoc, 1}}, {kDoc, kDoc}},
        {"unclosed document flushed by the next timestamp",
         {{1, a + b, 0}, {2, kDoc, 2}},
         {a + b, kDoc}},
        {"whitespace after the root is no document",
         {{1, kDoc, 1}, {1, "\r\n", 0}, {2, kDoc, 1}},
         {kDoc, kDoc}},
        {"empty payloads are ignored", {{1, "", 0}, {1, kDoc, 1}}, {kDoc}},
        {"root without prefix, blank before the closing bracket",
         {{5, "<MetadataStream><a/></MetadataStream >\n", 1}},
         {"<MetadataStream><a/></MetadataStream >\n"}},
        {"an inner closing tag does not end the document",
         {{1, "<tt:MetadataStream><tt:Frame></tt:Frame>", 0}, {1, "</tt:MetadataStream>", 1}},
         {"<tt:MetadataStream><tt:Frame></tt:Frame></tt:MetadataStream>"}},
        {"text that is not XML goes out on the next timestamp",
         {{1, "motion=1", 0}, {1, ";", 0}, {2, "x", 1}},
         {"motion=1;"}},
    };
}

TEST(MetadataJoinerTest, JoinsPayloadsIntoDocuments) {
    for (const JoinCase& c : JoinCases()) {
        SCOPED_TRACE(c.name);
        MetadataJoiner joiner;
        std::vector<std::string> done;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            const Payload& p = c.payloads[i];
            size_t before = done.size();
            joiner.Add(p.timestamp, reinterpret_cast<const uint8_t*>(p.text.data()), p.text.size(),
                       &done);
            EXPECT_EQ(done.size() - before, p.expectedDone) << "after payload " << i;
        }
        EXPECT_EQ(done, c.expected);
    }
}

TEST(MetadataJoinerTest, ResetDropsThePendingPart) {
    MetadataJoiner joiner;
    std::vector<std::string> done;
    const std::string head = kDoc.substr(0, 60);
    joiner.Add(1, reinterpret_cast<const uint8_t*>(head.data()), head.size(), &done);
    joiner.Reset();
    joiner.Add(2, reinterpret_cast<const uint8_t*>(kDoc.data()), kDoc.size(), &done);
    EXPECT_EQ(done, std::vector<std::string>{kDoc});
}

TEST(MetadataJoinerTest, OversizedDocumentIsDroppedUpToTheNextTimestamp) {
    MetadataJoiner joiner;
    std::vector<std::string> done;
    std::string chunk(MetadataJoiner::kMaxDocumentBytes / 2 + 1, 'x');
    chunk.insert(0, "<tt:MetadataStream>");
    for (int i = 0; i < 3; ++i) {
        joiner.Add(1, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), &done);
    }
    const std::string tail = "</tt:MetadataStream>";
    joiner.Add(1, reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), &done);
    EXPECT_TRUE(done.empty());
    joiner.Add(2, reinterpret_cast<const uint8_t*>(kDoc.data()), kDoc.size(), &done);
    EXPECT_EQ(done, std::vector<std::string>{kDoc});
}

TEST(MetadataJoinerTest, RootClosingIsFoundPastPrologAndComments) {
    struct Case {
        const char* text;
        bool closes;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><!-- <x> --><tt:M a=\"1\"></tt:M>", true},
        {"\xEF\xBB\xBF<r/>", true},
        {"<r a='1' />  ", true},
        {"<?xml version=\"1.0\"?>", false},
        {"<!-- <r></r>", false},
        {"<r><b></b>", false},
        {"<r></rr>", false},
        {"<rr></r>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MetadataJoiner::ClosesRootElement(c.text), c.closes) << c.text;
    }
}

}  // namespace
}  // namespace korb::rtsp
