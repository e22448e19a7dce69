// The video part's Extend commands against the simulated recorder, through
// the real dispatcher and transport: what each command sends over time, the
// host records byte for byte, and the mappings between the recorder's stream
// list and the host's entries in both directions.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "camera/host_record_access.h"
#include "camera/ipcam_video.h"
#include "camera/testing/camera_part_test.h"
#include "lapi/lapi_interface.h"

namespace korb {
namespace {

using testing::CameraPartTest;
using testing::Served;

// Nonzero on purpose: a byte that a command should clear but leaves alone keeps this mark, and
// ExpectOnly then reports it.
constexpr uint8_t kHostMark = 0xEE;
constexpr char kImage[] = "/Channels/1/Image/Enhance";
constexpr char kStreams[] = "/Channels/1/Media/Video/Streams/DetailInfos";
constexpr char kDeviceInfos[] = "/Channels/System/DeviceInfos";

// A host record: every byte marked, then the words the host sets.
std::vector<uint8_t> HostRecord(size_t size, const std::map<size_t, uint32_t>& words = {}) {
    std::vector<uint8_t> record(size, kHostMark);
    for (const auto& [offset, value] : words) {
        // Offsets count bytes from the start of the record, so {20, 2} puts the word 2 into bytes
        // 20 to 23.
        StoreHostWord(record.data(), offset, value);
    }
    return record;
}

// Expects exactly these words in the record and zero in every other byte.
void ExpectOnly(const std::vector<uint8_t>& record, const std::map<size_t, uint32_t>& words,
                const std::string& what) {
    // One flag per byte, so that the second loop can tell a stray byte from part of an expected
    // word. Each offset must leave four bytes inside the record, since neither the load nor the
    // flags are bounds-checked here.
    std::vector<bool> named(record.size(), false);
    for (const auto& [offset, value] : words) {
        EXPECT_EQ(LoadHostWord(record.data(), offset), value) << what << " at " << offset;
        for (size_t i = 0; i < 4; ++i) {
            named[offset + i] = true;
        }
    }
    for (size_t i = 0; i < record.size(); ++i) {
        if (!named[i] && record[i] != 0) {
            ADD_FAILURE() << what << ": byte " << i << " is " << int(record[i]);
            // One stray byte is enough. A record that was never cleared would otherwise report
            // thousands of marked bytes.
            return;
        }
    }
}

// The 32-bit value each Control handed the library, by option.
std::vector<std::pair<uint32_t, uint32_t>> ControlWords(testing::FakeRtspClient& library) {
    std::vector<std::pair<uint32_t, uint32_t>> words;
    for (const auto& call : library.Controls()) {
        // Starts at zero and copies at most four bytes, so a shorter payload leaves the remaining
        // bytes zero and a longer one is cut to its first word.
        uint32_t value = 0;
        std::memcpy(&value, call.data.data(), std::min<size_t>(call.data.size(), sizeof(value)));
        words.emplace_back(call.option, value);
    }
    return words;
}

// Fixture for one IPCamVideo on channel 1. The helpers work on two sides: Extend speaks as the
// host, while SetImage, SetEncode, Image and Encode reach straight into the simulated recorder.
// The request counters sit between them and show whether an answer came over the wire or was
// reused.
class VideoSettingsTest : public CameraPartTest {
protected:
    void SetUp() override {
        // The base goes first, because MakeVideo builds the part from the base fixture's Context.
        CameraPartTest::SetUp();
        MakeVideo(&library_);
    }
    // May be called again inside a test to swap in another library, or none. The new part is built
    // before the old one is destroyed, and it starts without the old one's state.
    void MakeVideo(IRTSP_Client* library) {
        video_ = std::make_unique<IPCamVideo>(Context(library));
    }

    bool Extend(int32_t command, void* data) { return video_->Extend(command, data, nullptr); }
    // The offset lets a command see a pointer into the middle of the record. Command 327 is called
    // with 24, so it takes the same bytes that 328 filled but starts 24 bytes further in.
    bool Extend(int32_t command, std::vector<uint8_t>* record, size_t offset = 0) {
        return Extend(command, static_cast<void*>(record->data() + offset));
    }
    // Needed for calls with a literal nullptr, which would convert equally well to void* and to
    // the vector pointer and so be ambiguous.
    bool Extend(int32_t command, std::nullptr_t) {
        return Extend(command, static_cast<void*>(nullptr));
    }

    // These four count requests that reached the recorder, including ones it answered with an
    // injected error. A reused answer adds nothing.
    size_t ImageReads() { return Served(sim_, Lapi(kImage), "GET"); }
    size_t ImageWrites() { return Served(sim_, Lapi(kImage), "PUT"); }
    size_t StreamReads() { return Served(sim_, Lapi(kStreams), "GET"); }
    size_t StreamWrites() { return Served(sim_, Lapi(kStreams), "PUT"); }

    // Edits the recorder's state without a request, so the counters stay put and the camera cannot
    // notice until it fetches again. Index 0 here is the channel that Channel(1) returns.
    void SetImage(int brightness, int contrast, int saturation, int sharpness) {
        sim_.UpdateState([&](Json::Value& state) {
            Json::Value& image = state["Channels"][0]["ImageEnhance"];
            image["Brightness"] = brightness;
            image["Contrast"] = contrast;
            image["Saturation"] = saturation;
            image["Sharpness"] = sharpness;
        });
    }
    Json::Value Image() const { return sim_.Channel(1)["ImageEnhance"]; }

    // Members of stream s of channel 1's "VideoEncodeInfo".
    void SetEncode(int stream, const std::map<std::string, int>& members) {
        // Merges into the stream: members not named keep their values. Width and Height are routed
        // to the nested "Resolution" object, so callers can name them like the rest.
        sim_.UpdateState([&](Json::Value& state) {
            Json::Value& encode = state["Channels"][0]["VideoStreams"][stream]["VideoEncodeInfo"];
            for (const auto& [name, value] : members) {
                if (name == "Width" || name == "Height") {
                    encode["Resolution"][name] = value;
                } else {
                    encode[name] = value;
                }
            }
        });
    }
    Json::Value Encode(int stream) const {
        return sim_.Channel(1)["VideoStreams"][stream]["VideoEncodeInfo"];
    }

    std::unique_ptr<IPCamVideo> video_;
};

// --- Picture attributes ----------------------------------------------------

TEST_F(VideoSettingsTest, AttributesReadOneAfterTheOtherCostOneRoundOfQueries) {
    SetImage(300, 61, 72, 83);  // the host sees the low byte: 300 gives 44
    struct Row {
        int32_t kind;
        uint32_t value;
    };
    // The kinds of word 20 pair with the SetImage values: 2 is brightness, 1 contrast, 4
    // saturation and 0 sharpness. Four different values show up a mix-up between kinds.
    const Row rows[] = {{2, 44}, {1, 61}, {4, 72}, {0, 83}};
    for (const Row& row : rows) {
        std::vector<uint8_t> record = HostRecord(228, {{20, static_cast<uint32_t>(row.kind)}});
        ASSERT_TRUE(Extend(91, &record)) << row.kind;
        // A successful read rewrites the whole record: the kind stays at 20, the value goes to 36,
        // and 164 becomes 1. Words 32 and 40 are the same for the four kinds.
        ExpectOnly(record,
                   {{20, static_cast<uint32_t>(row.kind)},
                    {24, 0},
                    {28, 0},
                    {32, 255},
                    {36, row.value},
                    {40, 127},
                    {164, 1}},
                   "kind " + std::to_string(row.kind));
        EXPECT_EQ(ImageReads(), 1u) << "one answer serves all four kinds";
    }
    // The line belongs to the fetch and not to the read, so four reads leave one.
    EXPECT_EQ(sink_.Count("[DX-KORB] GetCameraAttributeExtra Sucess\n"), 1u);

    std::vector<uint8_t> record = HostRecord(228, {{20, 2}});
    // Probes the edge of the reuse window: at 4999 ms the old answer still serves, and at 5000 ms
    // the next read goes to the recorder.
    clock_.Advance(4999);
    ASSERT_TRUE(Extend(91, &record));
    EXPECT_EQ(ImageReads(), 1u);
    clock_.Advance(1);
    SetImage(10, 61, 72, 83);
    ASSERT_TRUE(Extend(91, &record));
    EXPECT_EQ(ImageReads(), 2u);
    EXPECT_EQ(LoadHostWord(record.data(), 36), 10u);
}

TEST_F(VideoSettingsTest, OtherKindsAreNotSupported) {
    struct Row {
        int32_t kind;
        bool gamma;
    };
    for (const Row& row : {Row{8, true}, Row{14, true}, Row{3, false}, Row{7, false}}) {
        clock_.Advance(5000);  // no answers to reuse
        // The log and the sink keep growing over the rows, so each row compares against counts
        // taken just before its own call.
        const size_t reads = ImageReads();
        const size_t gamma_lines = sink_.Count("SEN_GAMMA");
        std::vector<uint8_t> record = HostRecord(228, {{20, static_cast<uint32_t>(row.kind)}});
        EXPECT_FALSE(Extend(91, &record)) << row.kind;
        // An unsupported kind still clears the record and keeps its kind, but 164 becomes 2 where
        // a supported one has 1.
        ExpectOnly(record, {{20, static_cast<uint32_t>(row.kind)}, {164, 2}},
                   "kind " + std::to_string(row.kind));
        EXPECT_EQ(sink_.Count("SEN_GAMMA") - gamma_lines, row.gamma ? 1u : 0u);
        EXPECT_EQ(ImageReads() - reads, 1u) << "the four kinds are fetched all the same";
    }
    EXPECT_EQ(sink_.Count("[DX-KORB] GetCameraAttributeExtra: incomplete\n"), 4u);

    // While answers are reused, kinds 3 and 14 answer true and leave the
    // record as it was; 8 is still not supported.
    clock_.Advance(5000);
    // This read opens a new reuse window, and the kinds below are asked inside it.
    std::vector<uint8_t> brightness = HostRecord(228, {{20, 2}});
    ASSERT_TRUE(Extend(91, &brightness));
    for (int32_t kind : {3, 14}) {
        std::vector<uint8_t> record = HostRecord(228, {{20, static_cast<uint32_t>(kind)}});
        const std::vector<uint8_t> before = record;
        EXPECT_TRUE(Extend(91, &record)) << kind;
        EXPECT_EQ(record, before) << kind;
    }
    std::vector<uint8_t> gamma = HostRecord(228, {{20, 8}});
    EXPECT_FALSE(Extend(91, &gamma));
    EXPECT_EQ(LoadHostWord(gamma.data(), 164), 2u);
}

TEST_F(VideoSettingsTest, FailedFetchIsAskedAgainNotReused) {
    // Fails one request, so the second read in this test gets a real answer.
    sim_.AddFault(sim::Fault::Status(Lapi(kImage), 500).Times(1));
    std::vector<uint8_t> record = HostRecord(228, {{20, 4}});
    const std::vector<uint8_t> before = record;
    EXPECT_FALSE(Extend(91, &record));
    // A failed fetch leaves the record alone, marks included. That differs from an unsupported
    // kind, which clears it and writes 2 at 164.
    EXPECT_EQ(record, before);
    EXPECT_EQ(ImageReads(), 1u);

    // Within five seconds: the failed fetch is not an answer.
    clock_.Advance(100);
    ASSERT_TRUE(Extend(91, &record));
    EXPECT_EQ(ImageReads(), 2u);
    EXPECT_EQ(LoadHostWord(record.data(), 164), 1u);
    // Kind 4 is saturation. This test sets no image values, so 50 is what the simulated recorder
    // starts with.
    EXPECT_EQ(LoadHostWord(record.data(), 36), 50u);
    EXPECT_FALSE(Extend(91, nullptr));
}

TEST_F(VideoSettingsTest, AttributeWritesChangeOnlyTheirKind) {
    SetImage(11, 22, 33, 44);
    const Json::Value original = Image();
    struct Row {
        int32_t kind;
        const char* member;  // null: nothing changes
    };
    const Row rows[] = {{2, "Brightness"}, {1, "Contrast"}, {4, "Saturation"},
                        {0, "Sharpness"},  {8, nullptr},    {3, nullptr}};
    // Rises by one per row, from 100 for brightness to 105 for kind 3, so a value landing in the
    // wrong member cannot pass for an earlier write.
    int value = 100;
    for (const Row& row : rows) {
        const Json::Value before = Image();
        std::vector<uint8_t> record =
            HostRecord(228, {{20, static_cast<uint32_t>(row.kind)}, {24, 0}, {36, value}});
        // Kinds 8 and 3 also answer true, although the recorder's image stays as it was.
        ASSERT_TRUE(Extend(92, &record)) << row.kind;
        // The expectation is the state before this row plus at most one member. Comparing whole
        // objects also catches a write that disturbs an earlier row's value.
        Json::Value expected = before;
        if (row.member != nullptr) {
            expected[row.member] = value;
        }
        EXPECT_EQ(Image(), expected) << row.kind;
        ++value;
    }
    EXPECT_EQ(Image()["ImageRotation"], original["ImageRotation"]);
    EXPECT_EQ(Image()["2DNoiseReduce"], original["2DNoiseReduce"]);
}

TEST_F(VideoSettingsTest, AttributeWriteInModeOneSendsTheCurrentValues) {
    SetImage(11, 22, 33, 44);
    const Json::Value before = Image();
    // Word 24 is 1 here and 0 in the other write tests. With 1, the 99 at offset 36 must not reach
    // the recorder, yet a PUT is still sent.
    std::vector<uint8_t> record = HostRecord(228, {{20, 2}, {24, 1}, {36, 99}});
    ASSERT_TRUE(Extend(92, &record));
    EXPECT_EQ(ImageWrites(), 1u);
    EXPECT_EQ(Image(), before);
    std::string put_body;
    for (const sim::LoggedRequest& r : sim_.Log()) {
        // Keeps the body of the last PUT that was authenticated. One sent without credentials and
        // then challenged is passed over.
        if (r.method == "PUT" && r.authenticated) {
            put_body = r.body;
        }
    }
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(put_body, body)) << put_body;
    // The write sends the whole image object back, eight members, and not just the one the host
    // named.
    EXPECT_EQ(body.size(), 8u);
    for (const std::string& member : before.getMemberNames()) {
        EXPECT_EQ(body[member].asInt(), before[member].asInt()) << member;
    }
}

TEST_F(VideoSettingsTest, AttributeWriteWithoutTheCurrentValuesSendsNothing) {
    // Breaks GET but leaves PUT working, so a write sent without the current values would succeed
    // and be counted below.
    sim_.AddFault(sim::Fault::Status(Lapi(kImage), 500).ForMethod("GET"));
    std::vector<uint8_t> record = HostRecord(228, {{20, 2}, {24, 0}, {36, 99}});
    EXPECT_FALSE(Extend(92, &record));
    EXPECT_EQ(ImageWrites(), 0u);
    EXPECT_FALSE(Extend(92, nullptr));
}

TEST_F(VideoSettingsTest, ReadAfterAWriteShowsTheNewValue) {
    std::vector<uint8_t> read = HostRecord(228, {{20, 2}});
    ASSERT_TRUE(Extend(91, &read));
    std::vector<uint8_t> write = HostRecord(228, {{20, 2}, {24, 0}, {36, 77}});
    ASSERT_TRUE(Extend(92, &write));
    // The clock has not moved since the first read, so 77 can appear only if the write ended the
    // reuse of the earlier answer. The same record can go in again because a read leaves the kind
    // at offset 20 in place.
    ASSERT_TRUE(Extend(91, &read));
    EXPECT_EQ(LoadHostWord(read.data(), 36), 77u);
}

// --- Stream settings -------------------------------------------------------

constexpr size_t kEntry0 = 52;
// Entries are 360 bytes long and follow each other from offset 52, which puts the second one at
// 412. Word 44 of the record holds the number of entries in use.
constexpr size_t kEntry1 = 52 + 360;

TEST_F(VideoSettingsTest, StreamSettingsComeFromTheDeviceStreamInformation) {
    std::vector<uint8_t> record = HostRecord(3060);
    ASSERT_TRUE(Extend(328, &record));
    // The built-in recorder: H.265 main stream, H.264 sub stream, both
    // constant bit rate at 25 frames per second.
    ExpectOnly(record,
               {{40, 1},
                {44, 2},
                {kEntry0 + 0, 2560},
                {kEntry0 + 4, 1440},
                {kEntry0 + 8, 6},
                {kEntry0 + 12, 50},
                {kEntry0 + 16, 2},
                {kEntry0 + 48, 4096},
                {kEntry0 + 52, 25},
                {kEntry1 + 0, 704},
                {kEntry1 + 4, 576},
                {kEntry1 + 8, 6},
                {kEntry1 + 12, 50},
                {kEntry1 + 16, 2},
                {kEntry1 + 48, 512},
                {kEntry1 + 52, 25}},
               "stream settings");
    // A fresh record full of marks, so equality with the first proves that a reused answer fills
    // every byte again.
    std::vector<uint8_t> again = HostRecord(3060);
    clock_.Advance(4999);
    ASSERT_TRUE(Extend(328, &again));
    EXPECT_EQ(again, record);
    EXPECT_EQ(StreamReads(), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] GetVSSettings < 5000\n"), 1u);
    // The camera's own copy is old; the device's stream information, which
    // the stream profiles share, answers for a minute.
    clock_.Advance(1);
    ASSERT_TRUE(Extend(328, &again));
    EXPECT_EQ(again, record);
    EXPECT_EQ(StreamReads(), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] GetVSSettings < 5000\n"), 1u);
    // The three steps add up to exactly kStreamInfoLifetimeMs since the first read: 4999, then 1,
    // then the lifetime less 5000. At that age the shared information has expired and a second
    // request goes out.
    clock_.Advance(kStreamInfoLifetimeMs - 5000);
    ASSERT_TRUE(Extend(328, &again));
    EXPECT_EQ(StreamReads(), 2u);
}

// Two cameras of one channel (say its main and its sub stream) and the
// stream profiles share the device's answers: one 416 and one 411 in all.
TEST_F(VideoSettingsTest, CamerasOfOneChannelShareTheDeviceAnswers) {
    // A second part built from the same Context, with its own five-second copies, so what the two
    // share must lie outside the part.
    IPCamVideo other(Context(&library_));
    std::vector<uint8_t> attribute = HostRecord(228, {{20, 2}});
    ASSERT_TRUE(Extend(91, &attribute));
    ASSERT_TRUE(other.Extend(91, attribute.data(), nullptr));
    std::vector<uint8_t> settings = HostRecord(3060);
    ASSERT_TRUE(Extend(328, &settings));
    ASSERT_TRUE(other.Extend(328, settings.data(), nullptr));
    StreamProfileList list{-1, nullptr};
    ASSERT_TRUE(other.Extend(317, &list, nullptr));
    EXPECT_EQ(ImageReads(), 1u);
    EXPECT_EQ(StreamReads(), 1u);

    // A write through one camera: the other's next read shows it.
    clock_.Advance(5000);
    // The clock now stands five seconds on, past the reuse of the image answer that either camera
    // read above.
    std::vector<uint8_t> write = HostRecord(228, {{20, 2}, {24, 0}, {36, 66}});
    ASSERT_TRUE(Extend(92, &write));
    ASSERT_TRUE(other.Extend(91, attribute.data(), nullptr));
    EXPECT_EQ(LoadHostWord(attribute.data(), 36), 66u);
}

TEST_F(VideoSettingsTest, StreamListMapsToHostEntries) {
    struct Row {
        const char* what;
        std::map<std::string, int> encode;  // the recorder's stream 0
        std::map<size_t, uint32_t> entry;   // entry 0 beyond size and interval
    };
    // Members a row does not name come from here. Their values differ from one another, so a field
    // copied to the wrong offset shows.
    const std::map<std::string, int> base = {
        {"BitRate", 3000}, {"ImageQuality", 5}, {"FrameRate", 20}, {"IFrameInterval", 40}};
    // Word 8 is the codec: format 0 reads as 5, formats 1 and 2 both as 6, and others as 0. Word
    // 16 is the mode: 1 for BitRateType 1, 2 for type 0, and 3 once SmartEncodeMode is set. The
    // mode picks where the rate fields go: quality, bit rate and frame rate from 20 for mode 1,
    // bit rate and frame rate from 48 for mode 2, and two copies from 72 and 116 for mode 3. The
    // frame rate keeps its low 16 bits: 65561 - 65536 = 25.
    const Row rows[] = {
        {"JPEG, quality",
         {{"EncodeFormat", 0}, {"BitRateType", 1}, {"SmartEncodeMode", 0}},
         {{8, 5}, {16, 1}, {20, 5}, {24, 3000}, {28, 20}}},
        {"H.264, constant",
         {{"EncodeFormat", 1}, {"BitRateType", 0}, {"SmartEncodeMode", 0}},
         {{8, 6}, {16, 2}, {48, 3000}, {52, 20}}},
        {"H.265, smart",
         {{"EncodeFormat", 2}, {"BitRateType", 0}, {"SmartEncodeMode", 1}},
         {{8, 6}, {16, 3}, {72, 5}, {76, 3000}, {80, 20}, {116, 5}, {120, 3000}, {124, 20}}},
        {"unknown format and rate type",
         {{"EncodeFormat", 3}, {"BitRateType", 2}, {"SmartEncodeMode", 0}},
         {}},
        {"frame rate beyond 16 bits",
         {{"EncodeFormat", 1}, {"BitRateType", 1}, {"SmartEncodeMode", 0}, {"FrameRate", 65561}},
         {{8, 6}, {16, 1}, {20, 5}, {24, 3000}, {28, 25}}},
    };
    for (const Row& row : rows) {
        // The base goes in first so that a row can override it, as the last row does with
        // FrameRate, and so that nothing from the previous row remains in those members.
        SetEncode(0, base);
        SetEncode(0, row.encode);
        SetEncode(0, {{"Width", 1280}, {"Height", 720}});
        // Lets the shared stream information expire. Otherwise the read would answer with the
        // previous row's stream.
        clock_.Advance(kStreamInfoLifetimeMs);
        std::vector<uint8_t> record = HostRecord(3060);
        ASSERT_TRUE(Extend(328, &record)) << row.what;
        // Cuts out entry 0, so the offsets in the rows count from the start of the entry and not
        // of the record.
        std::vector<uint8_t> entry(record.begin() + kEntry0, record.begin() + kEntry0 + 360);
        std::map<size_t, uint32_t> expected = row.entry;
        expected[0] = 1280;
        expected[4] = 720;
        expected[12] = 40;
        // Rows without a codec stand for a format the host has no number for, which is shown as 0.
        if (!expected.count(8)) {
            expected[8] = 0;
        }
        ExpectOnly(entry, expected, row.what);
    }
}

TEST_F(VideoSettingsTest, HostEntriesMapToTheStreamList) {
    struct Row {
        const char* what;
        int current;                        // the recorder's EncodeFormat before
        std::map<size_t, uint32_t> entry;   // the host's entry 0
        std::map<std::string, int> encode;  // what the recorder then has
    };
    // The reverse mapping. Codecs 4 and 5 become format 0, 6 and 25 become 1, 28 and 29 become 2,
    // and the unknown 7 is expected as 0. Mode 2 takes bit rate and frame rate from 48 and 52; the
    // 7777 and 77 in the constant-mode row are decoys at the mode 1 offsets. Modes 1 and 3 take
    // them from 24 and 28. Quality comes from 20 in each of the three. Mode 9 is expected to move
    // just the frame rate, from 28.
    const Row rows[] = {
        {"JPEG 4, quality mode",
         2,
         {{8, 4}, {16, 1}, {20, 3}, {24, 2048}, {28, 20}},
         {{"EncodeFormat", 0},
          {"BitRateType", 1},
          {"ImageQuality", 3},
          {"BitRate", 2048},
          {"FrameRate", 20}}},
        {"JPEG 5", 1, {{8, 5}, {16, 1}, {20, 1}, {24, 1}, {28, 1}}, {{"EncodeFormat", 0}}},
        {"H.264 6, constant mode",
         0,
         {{8, 6}, {16, 2}, {20, 4}, {48, 1024}, {52, 15}, {24, 7777}, {28, 77}},
         {{"EncodeFormat", 1},
          {"BitRateType", 0},
          {"ImageQuality", 4},
          {"BitRate", 1024},
          {"FrameRate", 15}}},
        {"H.264 25", 2, {{8, 25}, {16, 2}, {48, 1}, {52, 1}}, {{"EncodeFormat", 1}}},
        {"H.265 28, smart mode takes the quality-mode fields",
         1,
         {{8, 28}, {16, 3}, {20, 6}, {24, 3072}, {28, 12}},
         {{"EncodeFormat", 2},
          {"BitRateType", 1},
          {"ImageQuality", 6},
          {"BitRate", 3072},
          {"FrameRate", 12}}},
        {"H.265 29", 0, {{8, 29}, {16, 1}, {20, 1}, {24, 1}, {28, 1}}, {{"EncodeFormat", 2}}},
        {"unknown codec and mode: only the frame rate",
         2,
         {{8, 7}, {16, 9}, {20, 9}, {24, 9}, {28, 10}, {48, 9}, {52, 9}},
         {{"EncodeFormat", 0},
          {"BitRateType", 0},
          {"ImageQuality", 0},
          {"BitRate", 4096},
          {"FrameRate", 10}}},
        // The codec a read shows for the recorder's format changes nothing:
        // H.265 is shown as 6 and must not come back as H.264.
        {"6 as shown for H.265", 2, {{8, 6}, {16, 2}, {48, 1}, {52, 1}}, {{"EncodeFormat", 2}}},
        {"0 as shown for an unknown format",
         3,
         {{8, 0}, {16, 2}, {48, 1}, {52, 1}},
         {{"EncodeFormat", 3}}},
        {"size and interval",
         2,
         {{0, 1920}, {4, 1080}, {8, 28}, {12, 30}, {16, 2}, {48, 4096}, {52, 25}},
         {{"Width", 1920}, {"Height", 1080}, {"IFrameInterval", 30}, {"EncodeFormat", 2}}},
    };
    const Json::Value original_sub = sim_.Channel(1)["VideoStreams"][1];
    for (const Row& row : rows) {
        // Puts stream 0 back to known values for each row, with the format the row starts from.
        // The clock need not move, because command 327 reads the recorder's current list itself.
        SetEncode(0, {{"EncodeFormat", row.current},
                      {"BitRateType", 0},
                      {"ImageQuality", 0},
                      {"BitRate", 4096},
                      {"FrameRate", 25},
                      {"IFrameInterval", 50},
                      {"Width", 2560},
                      {"Height", 1440}});
        // One entry in use, so the sub stream must come through untouched, which is checked at the
        // end of each row.
        std::map<size_t, uint32_t> words = {{44, 1}};
        for (const auto& [offset, value] : row.entry) {
            words[kEntry0 + offset] = value;
        }
        std::vector<uint8_t> record = HostRecord(3060, words);
        for (size_t i = kEntry0; i < kEntry0 + 360; ++i) {
            // Rounds i down to the start of its word. Byte 66 gives 66 - (66 - 52) % 4 = 64, so it
            // is kept if the row names offset 12 and cleared if not.
            if (!words.count(i - (i - kEntry0) % 4)) {
                record[i] = 0;  // the host's other entry fields are 0
            }
        }
        // The words were laid out at the offsets of a 328 record; passing 24 hands the command its
        // own view of them.
        ASSERT_TRUE(Extend(327, &record, 24)) << row.what;
        const Json::Value encode = Encode(0);
        for (const auto& [name, value] : row.encode) {
            const Json::Value& actual =
                name == "Width" || name == "Height" ? encode["Resolution"][name] : encode[name];
            EXPECT_EQ(actual.asInt(), value) << row.what << ": " << name;
        }
        // These rows leave size and interval at 0 in the entry. Zero there must not be written:
        // the recorder keeps 2560 and 50.
        if (!row.encode.count("Width")) {
            EXPECT_EQ(encode["Resolution"]["Width"].asInt(), 2560) << row.what;
            EXPECT_EQ(encode["IFrameInterval"].asInt(), 50) << row.what;
        }
        EXPECT_EQ(sim_.Channel(1)["VideoStreams"][1], original_sub) << row.what;
    }
}

TEST_F(VideoSettingsTest, StreamSettingsSurviveARoundTrip) {
    // A hard case for the way back: H.265 is shown as codec 6, which alone would mean H.264, and
    // smart mode hides the BitRateType. Stream 1 differs in format and rate type, so swapped
    // entries would show.
    SetEncode(0, {{"EncodeFormat", 2},
                  {"BitRateType", 1},
                  {"SmartEncodeMode", 1},
                  {"ImageQuality", 7},
                  {"BitRate", 3000},
                  {"FrameRate", 20}});
    SetEncode(1, {{"EncodeFormat", 1}, {"BitRateType", 0}, {"ImageQuality", 3}});
    const Json::Value before = sim_.Channel(1)["VideoStreams"];
    std::vector<uint8_t> record = HostRecord(3060);
    ASSERT_TRUE(Extend(328, &record));
    // Hands back what the read produced, unedited. The result must equal the recorder's state
    // before, so the write has to draw on the current list for what the host's entry cannot
    // express.
    ASSERT_TRUE(Extend(327, &record, 24));
    EXPECT_EQ(StreamWrites(), 1u);
    EXPECT_EQ(sim_.Channel(1)["VideoStreams"], before);

    // The next read asks the recorder again.
    ASSERT_TRUE(Extend(328, &record));
    // One read for the first 328, one that the write makes for the current list, and one now. The
    // clock has not moved, so the last shows that the write dropped the cached stream information.
    EXPECT_EQ(StreamReads(), 3u);
}

TEST_F(VideoSettingsTest, StreamSettingsWithoutStreamsSendNothing) {
    // Zero entries is a success with nothing to do, and not even the current list is fetched. A
    // negative count, next, is refused just as early.
    std::vector<uint8_t> record = HostRecord(3060, {{44, 0}});
    EXPECT_TRUE(Extend(327, &record, 24));
    EXPECT_TRUE(sim_.Log().empty());
    record = HostRecord(3060, {{44, static_cast<uint32_t>(-1)}});
    EXPECT_FALSE(Extend(327, &record, 24));
    EXPECT_TRUE(sim_.Log().empty());
    EXPECT_FALSE(Extend(327, nullptr));
}

TEST_F(VideoSettingsTest, FailedStreamListReadsAnswerFalse) {
    // The fault has no limit on its uses, so each GET in this test fails, while a PUT would still
    // get through and be counted.
    sim_.AddFault(sim::Fault::Status(Lapi(kStreams), 500).ForMethod("GET"));
    std::vector<uint8_t> record = HostRecord(3060, {{44, 1}});
    const std::vector<uint8_t> before = record;
    EXPECT_FALSE(Extend(328, &record));
    EXPECT_EQ(record, before);
    // Not reused as an answer.
    EXPECT_FALSE(Extend(328, &record));
    EXPECT_EQ(StreamReads(), 2u);
    // The write needs the current list as its starting point, so without it nothing is sent.
    EXPECT_FALSE(Extend(327, &record, 24));
    EXPECT_EQ(StreamWrites(), 0u);
}

// --- Stream profiles -------------------------------------------------------

struct Profile {
    // A readable copy of one 448-byte host profile, so that whole lists can be compared and
    // printed.
    std::string name;
    std::string codec;
    uint32_t frameRate, bitRate, iFrameInterval, width, height, channelIndex;
    std::string url;
};

// Decodes the host's array of 448-byte entries: name at 0, codec at 256, numbers from 292 to 316
// and the URL in the last 128 bytes from 320. A count of -1 gives an empty result, since the loop
// does not run.
std::vector<Profile> ReadProfiles(const StreamProfileList& list) {
    std::vector<Profile> profiles;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list.profiles);
    for (int32_t i = 0; i < list.count; ++i) {
        const uint8_t* p = bytes + 448 * i;
        // Words 288 and 304 have no place in Profile, so they are checked for zero here.
        EXPECT_EQ(LoadHostWord(p, 288), 0u);
        EXPECT_EQ(LoadHostWord(p, 304), 0u);
        auto text = [&](size_t offset, size_t size) {
            const char* t = reinterpret_cast<const char*>(p + offset);
            // Stops at the field's size, so text that fills its field without a terminator does
            // not run into the next one.
            return std::string(t, strnlen(t, size));
        };
        profiles.push_back({text(0, 256), text(256, 32), LoadHostWord(p, 292), LoadHostWord(p, 296),
                            LoadHostWord(p, 300), LoadHostWord(p, 308), LoadHostWord(p, 312),
                            LoadHostWord(p, 316), text(320, 128)});
    }
    return profiles;
}

// EXPECT_EQ on vectors of profiles needs this.
bool operator==(const Profile& a, const Profile& b) {
    return a.name == b.name && a.codec == b.codec && a.frameRate == b.frameRate &&
           a.bitRate == b.bitRate && a.iFrameInterval == b.iFrameInterval && a.width == b.width &&
           a.height == b.height && a.channelIndex == b.channelIndex && a.url == b.url;
}

// GoogleTest prints a profile with this when a comparison fails; without it the message would be a
// dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const Profile& p) {
    return os << p.name << " " << p.codec << " " << p.width << "x" << p.height << " " << p.frameRate
              << "fps " << p.bitRate << " I" << p.iFrameInterval << " ch" << p.channelIndex << " "
              << p.url;
}

TEST_F(VideoSettingsTest, StreamProfilesOfEveryChannel) {
    Json::Value state;
    // AccessProtocol decides the source: with 0 the profiles come from the recorder's stream list,
    // with 4 and 100 they are fixed. StreamNums then sets how many fixed ones there are.
    auto add = [&](int id, int status, int access, int streams) {
        Json::Value c;
        c["ID"] = id;
        c["Status"] = status;
        c["AccessProtocol"] = access;
        c["StreamNums"] = streams;
        state["Channels"].append(c);
    };
    add(1, 1, 0, 2);    // described by the recorder
    add(2, 1, 4, 3);    // fixed profiles
    add(3, 2, 0, 2);    // neither online nor offline: left out
    add(4, 0, 100, 1);  // offline, fixed
    ASSERT_TRUE(sim_.SetState(state, &error_)) << error_;

    StreamProfileList list{-1, nullptr};
    ASSERT_TRUE(Extend(317, &list));
    // The channel index is the ID less one, so channel 4 has 3 even though channel 3 is left out.
    // Among fixed profiles the first stream is 1920x1080 and the further ones 640x360, with no
    // URL.
    const std::vector<Profile> expected = {
        {"CH1_0", "H265", 25, 4096, 50, 2560, 1440, 0, "rtsp://127.0.0.1:554/unicast/c1/s0/live"},
        {"CH1_1", "H264", 25, 512, 50, 704, 576, 0, "rtsp://127.0.0.1:554/unicast/c1/s1/live"},
        {"CH2_0", "H264", 30, 4096, 50, 1920, 1080, 1, ""},
        {"CH2_1", "H264", 30, 4096, 50, 640, 360, 1, ""},
        {"CH2_2", "H264", 30, 4096, 50, 640, 360, 1, ""},
        {"CH4_0", "H264", 30, 4096, 50, 1920, 1080, 3, ""},
    };
    EXPECT_EQ(ReadProfiles(list), expected);
    // Fixed profiles cost no requests: neither the streams nor the URLs of channel 2 are asked
    // for.
    EXPECT_EQ(Served(sim_, Lapi("/Channels/2/Media/Video/Streams/DetailInfos")), 0u);
    EXPECT_EQ(Served(sim_, Lapi("/Channels/2/Media/Video/Streams/0/LiveStreamURL")), 0u);

    // Asked again, the list is rebuilt from the cached stream information.
    StreamProfileList again{-1, nullptr};
    ASSERT_TRUE(Extend(317, &again));
    EXPECT_EQ(ReadProfiles(again), expected);
    EXPECT_EQ(StreamReads(), 1u);
    // The URLs are not cached with the stream information: each building of the list asks for
    // them, so two calls make two requests.
    EXPECT_EQ(Served(sim_, Lapi("/Channels/1/Media/Video/Streams/1/LiveStreamURL")), 2u);
}

TEST_F(VideoSettingsTest, StreamProfilesNeedTheChannelList) {
    sim_.AddFault(sim::Fault::Status(Lapi("/Channels/System/ChannelDetailInfos"), 500));
    StreamProfileList list{-1, nullptr};
    EXPECT_FALSE(Extend(317, &list));
    // A failed call must leave the caller's list as it was, with the -1 it came in with.
    EXPECT_EQ(list.count, -1);
    EXPECT_FALSE(Extend(317, nullptr));
}

TEST_F(VideoSettingsTest, ChannelWithoutStreamInformationGivesNoProfiles) {
    Json::Value state;
    for (int id : {1, 2}) {
        Json::Value c;
        c["ID"] = id;
        c["AccessProtocol"] = 0;
        state["Channels"].append(c);
    }
    ASSERT_TRUE(sim_.SetState(state, &error_)) << error_;
    sim_.AddFault(sim::Fault::Status(Lapi("/Channels/1/Media/Video/Streams/DetailInfos"), 500));
    StreamProfileList list{-1, nullptr};
    // One channel's failure does not fail the command. Channel 1 drops out, and the two profiles
    // below both belong to channel 2.
    ASSERT_TRUE(Extend(317, &list));
    const std::vector<Profile> profiles = ReadProfiles(list);
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "CH2_0");
    EXPECT_EQ(profiles[1].name, "CH2_1");
}

// --- Request-limit test ----------------------------------------------------

// Passes every request to the process dispatcher; from the n-th on (0:
// never) the recorder fails them.
class FailFrom final : public LAPI_Interface {
public:
    FailFrom(sim::RecorderSim* sim, int n) : sim_(sim), n_(n) {
        // Taken before this object is installed, so that real_ is the dispatcher to forward to and
        // not this one, which would call itself without end.
        real_ = GetLAPIInterface();
        previous_ = SetLAPIInterface(this);
    }
    // Puts the earlier dispatcher back, so the process does not keep a pointer to a destroyed
    // object.
    ~FailFrom() { SetLAPIInterface(previous_); }
    bool Execute(LapiRequest* request) override {
        // Counts before comparing, so the first request is number 1 and n = 0 never matches. The
        // fault is set just ahead of the n-th request and stays, so that one and later ones to the
        // same path fail.
        if (++calls_ == n_) {
            sim_->AddFault(sim::Fault::Status(std::string(testing::kLapi) + kDeviceInfos, 500));
        }
        return real_->Execute(request);
    }

private:
    sim::RecorderSim* sim_;
    int n_;
    int calls_ = 0;
    LAPI_Interface* real_;
    LAPI_Interface* previous_;
};

TEST_F(VideoSettingsTest, RequestLimitTestStopsAtTheFirstFailureOrTheBound) {
    struct Row {
        int failFrom;
        size_t exchanges;
        const char* line;
    };
    // The failing exchange still reaches the recorder: failing from 5 gives five exchanges, of
    // which four succeeded.
    const Row rows[] = {
        {5, 5, "[DX-KORB] TEST_LAPI_LIMIT: 4 of at most 100 exchanges succeeded\n"},
        {1, 1, "[DX-KORB] TEST_LAPI_LIMIT: 0 of at most 100 exchanges succeeded\n"},
        {0, 100, "[DX-KORB] TEST_LAPI_LIMIT: 100 of at most 100 exchanges succeeded\n"},
    };
    for (const Row& row : rows) {
        // The previous row's fault has no end and its requests are still in the log. Either would
        // spoil this row's count.
        sim_.ClearFaults();
        sim_.ClearLog();
        // Lives for one pass of the loop, so the usual dispatcher is back before the next row
        // installs its own.
        FailFrom dispatcher(&sim_, row.failFrom);
        // The answer is false in each row, even when all 100 exchanges succeed; the outcome is
        // told by the log line.
        EXPECT_FALSE(Extend(5252, nullptr));
        EXPECT_EQ(Served(sim_, Lapi(kDeviceInfos)), row.exchanges) << row.failFrom;
        EXPECT_EQ(sink_.Count(row.line), 1u) << row.failFrom;
    }
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamVideo Extend:5252 function incomplete.\n"), 3u);
}

// --- Commands only acknowledged, and the table's lines ------------------------

TEST_F(VideoSettingsTest, AcknowledgedCommands) {
    struct Row {
        int32_t command;
        bool result;
        const char* line;  // null: none
    };
    // Each of these is called with null data, so a true here means the command was accepted
    // without touching a record.
    const Row rows[] = {
        {22, true, "[DX-KORB] IPCamVideo: CMD_VS_REGET_KEYFRAME\n"},
        {336, true, "[DX-KORB] IPCamVideo: CMD_VS_REGET_KEYFRAME2\n"},
        {116, false, "[DX-KORB] IPCamVideo: CMD_VS_GET_TIME_SYNC\n"},
        {169, true, nullptr},
        {355, false, "[DX-KORB] IPCamVideo: IPCAM_CMD_GET_SNAPHOT_URL\n"},
        {12345, false, "[DX-KORB] IPCamVideo Extend:12345 function incomplete.\n"},
    };
    for (const Row& row : rows) {
        const size_t before = sink_.Entries().size();
        EXPECT_EQ(Extend(row.command, nullptr), row.result) << row.command;
        const std::vector<std::string> lines = sink_.Entries();
        // The entry line is written for each command, known or not, and comes first. A row with
        // text of its own expects exactly one more.
        ASSERT_EQ(lines.size() - before, row.line != nullptr ? 2u : 1u) << row.command;
        EXPECT_EQ(lines[before], "[DX-KORB] IPCamVideo Extend, Index: 1, Command: " +
                                     std::to_string(row.command) + "\n");
        if (row.line != nullptr) {
            EXPECT_EQ(lines[before + 1], row.line);
        }
    }
    // None of these commands sent the recorder a request.
    EXPECT_TRUE(sim_.Log().empty());
}

// --- Decode-format flags -----------------------------------------------------

TEST_F(VideoSettingsTest, DecodeFlagsReachTheLibrary) {
    testing::FakeRtspClient library;
    // Replaces the part that SetUp built, so its Control calls go to a library that records them.
    MakeVideo(&library);
    ASSERT_TRUE(video_->SetCodecExtraInfo(0, 0, 8, 0));
    // The flags travel as option 14 with a 32-bit value, and one Set makes exactly one Control
    // call.
    EXPECT_EQ(ControlWords(library), (std::vector<std::pair<uint32_t, uint32_t>>{{14, 8}}));
    EXPECT_EQ(sink_.Count("[DX-KORB] SetCodecExtraInfo: Decode YUV\n"), 1u);
    EXPECT_EQ(video_->decodeFlags(), 8u);
    uint32_t value = 0;
    ASSERT_TRUE(video_->GetCodecExtraInfo(0, 0, &value, 0));
    EXPECT_EQ(value, 8u);

    ASSERT_TRUE(video_->SetCodecExtraInfo(0, 0, 0, 0));
    EXPECT_EQ(ControlWords(library).back(), std::make_pair(14u, 0u));
    EXPECT_EQ(sink_.Count("[DX-KORB] SetCodecExtraInfo: Decode RGB\n"), 1u);

    // A second word that is not zero: answered at once, nothing changes.
    const size_t calls = library.Controls().size();
    EXPECT_TRUE(video_->SetCodecExtraInfo(0, 1, 8, 0));
    EXPECT_EQ(library.Controls().size(), calls);
    // A value that is neither 0 nor 8, so a write by the next call would show.
    value = 77;
    EXPECT_TRUE(video_->GetCodecExtraInfo(0, 1, &value, 0));
    EXPECT_EQ(value, 77u);
    EXPECT_FALSE(video_->GetCodecExtraInfo(0, 0, nullptr, 0));
    // Three Sets and three Gets, counting those that return early. The line end right after the
    // name keeps the "Decode" lines out of the count.
    EXPECT_EQ(sink_.Count("[DX-KORB] SetCodecExtraInfo\n"), 3u);
    EXPECT_EQ(sink_.Count("[DX-KORB] GetCodecExtraInfo\n"), 3u);
}

TEST_F(VideoSettingsTest, DecodeFlagsAreHandedToTheNextStart) {
    ASSERT_TRUE(video_->SetCodecExtraInfo(0, 0, 8, 0));
    // The flags were set before any stream was running, so the start itself has to carry them.
    ASSERT_TRUE(video_->GetStream(true, 0, nullptr));
    ASSERT_EQ(library_.starts.size(), 1u);
    EXPECT_EQ(library_.starts[0].decodeFlags, 8u);
    video_->GetStream(false, 0, nullptr);
}

TEST_F(VideoSettingsTest, DecodeFlagsWithoutLibraryAreKept) {
    // With no library there is nothing to tell, so no "Decode" line appears, but the part still
    // remembers the flags and returns them.
    MakeVideo(nullptr);
    EXPECT_TRUE(video_->SetCodecExtraInfo(0, 0, 8, 0));
    EXPECT_EQ(sink_.Count("Decode YUV"), 0u);
    uint32_t value = 0;
    EXPECT_TRUE(video_->GetCodecExtraInfo(0, 0, &value, 0));
    EXPECT_EQ(value, 8u);
}

}  // namespace
}  // namespace korb
