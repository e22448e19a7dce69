// The records the host reads by byte offset. Offsets below 496 hold on every
// build; sizes and the offsets after the first pointer hold on i386, where
// the host lives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "camera/ipcam_object.h"
#include "device/device_record.h"
#include "host_api/defaults/durer_defaults.h"
#include "host_api/defaults/login_defaults.h"
#include "host_api/host_records.h"
#include "plugin/onvif_set_info_main.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb {
namespace {

// Pins the byte layout of the records exchanged with the host and the starting state of the device
// and camera objects built around them. Some tests write a record through its named fields and
// read it back with WordAt, which copies four raw bytes at a given offset; others compare offsetof
// and sizeof with fixed numbers. The camera tests build an IPCamObject on a fake RTSP loader and
// look at its memory as an array of pointer-sized words. A field added, resized or moved in a
// shared record shows up here as a wrong offset.
template <class T>
uint32_t WordAt(const T& record, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(word));
    return word;
}

TEST(HostRecordsTest, LoginInfoConstructorDefaults) {
    LoginInfo login;
    // The fill makes any byte that InitLoginInfo leaves alone show up as 0xAB; without it, stack
    // memory that happened to be zero could satisfy the zero checks below.
    std::memset(&login, 0xAB, sizeof(login));
    InitLoginInfo(&login);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&login);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 0), "127.0.0.1");
    EXPECT_EQ(WordAt(login, 256), 4321u);
    EXPECT_EQ(WordAt(login, 260), 0u);
    EXPECT_EQ(WordAt(login, 264), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 268), kLoginPlaceholder);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 332), kLoginPlaceholder);
    // Four characters and the terminator take five bytes, well inside the 64 between one text at
    // 268 and the next at 332.
    EXPECT_EQ(std::strlen(kLoginPlaceholder), 4u);
    const struct {
        size_t offset;
        uint32_t value;
    } words[] = {{396, 0},     {400, 0},  {404, 0},     {408, 0},    {412, 16384},
                 {416, 15000}, {420, 15}, {424, 15000}, {428, 15000}};
    for (const auto& w : words) {
        EXPECT_EQ(WordAt(login, w.offset), w.value) << "offset " << w.offset;
    }
    EXPECT_EQ(login.ChannelName, nullptr);
    // Everything from 432 to the end is zero, ChannelName at 496 included.
    for (size_t i = 432; i < sizeof(LoginInfo); ++i) {
        // ASSERT ends the test at the first nonzero byte, so one misplaced field does not print a
        // failure for each byte after it.
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
    }
}

// The opposite direction to the defaults test: values go in through the named fields and must come
// out at the fixed offsets.
TEST(HostRecordsTest, LoginInfoFieldsSitWhereTheHostWritesThem) {
    LoginInfo login;
    InitLoginInfo(&login);
    const char* channel = "CH2_1";
    login.ChannelName = channel;
    login.iCamNum = 77;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&login);
    EXPECT_EQ(WordAt(login, 264), 77u);
    const char* at496 = nullptr;
    // Copies a whole pointer, four or eight bytes by platform, so this check also runs off i386.
    // The comparison below is of addresses, not of text.
    std::memcpy(&at496, bytes + 496, sizeof(at496));
    EXPECT_EQ(at496, channel);
#if defined(__i386__)
    EXPECT_EQ(sizeof(LoginInfo), 600u);
#endif
}

TEST(HostRecordsTest, HostEventRecordWords) {
#if !defined(__i386__)
    // The data pointer at offset 12 is four bytes wide only on i386; a wider one would move
    // dataLength and time off 16 and 20.
    GTEST_SKIP() << "the 52-byte layout is the i386 one";
#else
    HostEventRecord event{};
    int payload = 0;
    event.channelIndex = 2;
    event.eventType = kEventMotion;
    event.data = &payload;
    event.dataLength = 4;
    event.time.wYear = 2024;
    EXPECT_EQ(sizeof(HostEventRecord), 52u);
    EXPECT_EQ(WordAt(event, 4), 2u);
    EXPECT_EQ(WordAt(event, 8), 32849u);
    EXPECT_EQ(WordAt(event, 12), reinterpret_cast<uintptr_t>(&payload));
    EXPECT_EQ(WordAt(event, 16), 4u);
    // The mask keeps the low half of the word, which on little-endian i386 is the two bytes at
    // offset 20, where the year sits. The two bytes at 22 take no part.
    EXPECT_EQ(WordAt(event, 20) & 0xFFFF, 2024u);
#endif
}

TEST(HostRecordsTest, CamInfoFrame) {
    // Checked without an i386 guard, so the record must have the same size on every build; a
    // pointer member would break that.
    EXPECT_EQ(sizeof(CamInfo), 2976u);
    // Each row is a distance from the start of CamInfo. The camera rows also fix the element: its
    // name begins 40 - 28 = 12 bytes in, and the next camera follows after 72 - 28 = 44. The last
    // row holds only if CamInfoWord(2708) is an index that, at four bytes a word from the start of
    // words2676, lands back on byte 2708; with the array at 2676 that is 8.
    const struct {
        const char* name;
        size_t offset;
        size_t expected;
    } fields[] = {
        {"cameras", offsetof(CamInfo, cameras), 28},
        {"camera name", offsetof(CamInfo, cameras) + offsetof(CamInfoCamera, name), 40},
        {"second camera", offsetof(CamInfo, cameras) + sizeof(CamInfoCamera), 72},
        {"input names", offsetof(CamInfo, inputNames), 1372},
        {"output names", offsetof(CamInfo, outputNames), 1900},
        {"model", offsetof(CamInfo, modelName), 2428},
        {"MACs", offsetof(CamInfo, mac), 2460},
        {"brand", offsetof(CamInfo, brand), 2488},
        {"channel mask", offsetof(CamInfo, channelMask), 2648},
        {"last word", offsetof(CamInfo, words2676) + 4 * CamInfoWord(2708), 2708},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(f.offset, f.expected) << f.name;
    }
}

TEST(HostRecordsTest, ProfileQueryRecords) {
    // The gaps bound the text fields: 260 - 4 leaves at most 256 bytes for the address, and 328 -
    // 264 leaves 64 for the user name.
    EXPECT_EQ(offsetof(ProfileQuery, address), 4u);
    EXPECT_EQ(offsetof(ProfileQuery, port), 260u);
    EXPECT_EQ(offsetof(ProfileQuery, userName), 264u);
    EXPECT_EQ(offsetof(ProfileQuery, password), 328u);
    EXPECT_EQ(sizeof(ProfileEntry), 608u);
#if defined(__i386__)
    ProfileQuery query{};
    ProfileEntry entries[1] = {};
    // The arguments are not in record order: the fourth lands at offset 4, the third at 8, the
    // first at 12 and the second at 16. The differing values 9 and 8 expose a swap. ONVIFSetInfo
    // passes its a, b, c and d through the same call.
    ProfileQueryParam param = MakeProfileQueryParam(9, 8, reinterpret_cast<uintptr_t>(entries),
                                                    reinterpret_cast<uintptr_t>(&query));
    EXPECT_EQ(sizeof(param), 20u);
    EXPECT_EQ(WordAt(param, 4), reinterpret_cast<uintptr_t>(&query));
    EXPECT_EQ(WordAt(param, 8), reinterpret_cast<uintptr_t>(entries));
    EXPECT_EQ(WordAt(param, 12), 9u);
    EXPECT_EQ(WordAt(param, 16), 8u);
#endif
}

// The host reads the part pointers as the words after the table pointer.
TEST(HostRecordsTest, CameraObjectPublishesPartsInItsWords) {
    testing::FakeRtspLoader loader;
    // Built with no login, device record or other optional pointer, so the parts must be published
    // without them. The loader is declared first and so outlives the object.
    IPCamObject object(nullptr, 0, nullptr, nullptr, &loader);
    const auto* base = reinterpret_cast<const uint8_t*>(static_cast<IDURerIObject*>(&object));
    // Counts in pointer-sized units from the interface address, so the expected numbers are the
    // same on 32-bit and 64-bit builds. Word 0 is the table pointer.
    auto word = [&](const void* field) {
        return (static_cast<const uint8_t*>(field) - base) / sizeof(void*);
    };
    // The interface must be at the very start of the object, or the word numbers counted from the
    // two addresses would differ.
    EXPECT_EQ(static_cast<const void*>(base), static_cast<const void*>(&object));
    EXPECT_EQ(word(&object.m_pConnection), 1u);
    EXPECT_EQ(word(&object.m_pVideo), 2u);
    EXPECT_EQ(word(&object.m_pAudio), 3u);
    EXPECT_EQ(word(&object.m_pIOCtrl), 4u);
    EXPECT_EQ(word(&object.m_pReserved5), 5u);
    EXPECT_EQ(word(&object.m_pPTZ), 6u);
    EXPECT_EQ(word(&object.m_pCallback), 11u);
    // The parts are published at construction; the words this plug-in does
    // not use stay null.
    const void* const* words = reinterpret_cast<const void* const*>(base);
    // Word 11 is set although SetCallback was not called, so m_pCallback is not the pointer that
    // hostCallback() returns.
    for (int i : {1, 2, 3, 4, 6, 11}) {
        EXPECT_NE(words[i], nullptr) << "word " << i;
    }
    for (int i : {5, 7, 8, 9, 10}) {
        EXPECT_EQ(words[i], nullptr) << "word " << i;
    }
}

TEST(DeviceRecordTest, Defaults) {
    DeviceRecord record;
    // -1 marks a record with no index yet; it is also what Connect takes from AddDevice as a
    // failure.
    EXPECT_EQ(record.index, -1);
    EXPECT_EQ(record.channel, 1);
    EXPECT_EQ(record.stream, 0);
    EXPECT_EQ(record.port, 0);
    EXPECT_STREQ(record.userName, "");
    EXPECT_STREQ(record.password, "");
    EXPECT_STREQ(record.channelName, "");
    EXPECT_STREQ(record.address, "");
    LoginInfo defaults;
    InitLoginInfo(&defaults);
    // Byte for byte: InitLoginInfo sets every byte of both.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&record.login, &defaults, sizeof(LoginInfo)), 0);
    // The camera information stays zero until a login succeeds and ConnectSteps copies the filled
    // CamInfo into the record.
    CamInfo zero{};
    EXPECT_EQ(std::memcmp(&record.camInfo, &zero, sizeof(CamInfo)), 0);
}

TEST(CameraObjectTest, KeepsTheLoginAndTheHostCallback) {
    LoginInfo login;
    InitLoginInfo(&login);
    login.port = 8080;
    DeviceRecord record;
    testing::FakeRtspLoader loader;
    IPCamObject object(&login, 3, &record, nullptr, &loader);
    login.port = 1;  // the object has its own copy
    EXPECT_EQ(object.login().port, 8080);
    EXPECT_EQ(object.index(), 3);
    // Compares addresses: the object refers to the caller's record and does not copy it, unlike
    // the login.
    EXPECT_EQ(object.deviceRecord(), &record);

    // Two separate instances, so that the address shows which callback the object holds.
    struct Callback final : DURerIObjectCallbackDefaults {
    } first, second;
    EXPECT_FALSE(object.SetCallback(nullptr));
    EXPECT_EQ(object.hostCallback(), nullptr);
    EXPECT_TRUE(object.SetCallback(&first));
    EXPECT_TRUE(object.SetCallback(&second));
    EXPECT_EQ(object.hostCallback(), &second);
    // Null is refused after a callback is set as well as before, and the refusal leaves the
    // earlier one in place. A host can replace its callback but not clear it this way.
    EXPECT_FALSE(object.SetCallback(nullptr));
    EXPECT_EQ(object.hostCallback(), &second);
}

}  // namespace
}  // namespace korb
