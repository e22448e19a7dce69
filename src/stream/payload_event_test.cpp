#include "stream/payload_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/testing/capturing_sink.h"

namespace korb {
namespace {

class PayloadEventTest : public ::testing::Test {
protected:
    uint32_t Word(const HostEventRecord& event, size_t offset) {
        uint32_t w;
        std::memcpy(&w, static_cast<const uint8_t*>(event.data) + offset, 4);
        return w;
    }

    testing::CapturingSink sink_;
    PayloadEventBuffer buffer_;
};

TEST_F(PayloadEventTest, HeaderThenPayload) {
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i + 1);
    }
    HostEventRecord event;
    ASSERT_TRUE(buffer_.Build(payload.data(), 100, &event));

    EXPECT_EQ(event.word0, 0u);
    EXPECT_EQ(event.channelIndex, 0);
    EXPECT_EQ(event.eventType, 45064u);
    EXPECT_EQ(event.data, buffer_.data());
    EXPECT_EQ(event.dataLength, 288u);
    for (uint32_t r : event.reserved) {
        EXPECT_EQ(r, 0u);
    }
    const auto* bytes = static_cast<const uint8_t*>(event.data);
    EXPECT_EQ(std::memcmp(bytes, "DrEx", 4), 0);
    EXPECT_EQ(Word(event, 4), 288u);
    EXPECT_EQ(Word(event, 8), 45064u);
    EXPECT_EQ(Word(event, 20), 500u);
    EXPECT_EQ(Word(event, 24), 288u);
    // The header's local time is the event's.
    EXPECT_EQ(Word(event, 48), event.time.wYear);
    EXPECT_EQ(Word(event, 52), event.time.wMonth);
    EXPECT_EQ(Word(event, 56), 0u);
    EXPECT_EQ(Word(event, 60), event.time.wDay);
    EXPECT_EQ(Word(event, 64), event.time.wHour);
    EXPECT_EQ(Word(event, 68), event.time.wMinute);
    EXPECT_EQ(Word(event, 72), event.time.wSecond);
    EXPECT_EQ(Word(event, 76), event.time.wMilliseconds);
    EXPECT_EQ(Word(event, 88), 100u);
    EXPECT_GE(event.time.wYear, 2024);
    for (size_t offset : {12, 16, 28, 32, 36, 40, 44, 80, 84}) {
        EXPECT_EQ(Word(event, offset), 0u) << "offset " << offset;
    }
    for (size_t offset = 92; offset < 188; ++offset) {
        EXPECT_EQ(bytes[offset], 0) << "offset " << offset;
    }
    EXPECT_EQ(std::memcmp(bytes + 188, payload.data(), payload.size()), 0);
}

TEST_F(PayloadEventTest, BufferGrowsOnlyWhenTooSmall) {
    std::vector<uint8_t> payload(1000, 0x5A);
    HostEventRecord first, second, third;
    ASSERT_TRUE(buffer_.Build(payload.data(), 100, &first));
    EXPECT_EQ(buffer_.capacity(), 288u);
    ASSERT_TRUE(buffer_.Build(payload.data(), 50, &second));
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(second.dataLength, 238u);
    EXPECT_EQ(Word(second, 4), 238u);
    EXPECT_EQ(buffer_.capacity(), 288u);
    ASSERT_TRUE(buffer_.Build(payload.data(), 1000, &third));
    EXPECT_EQ(third.dataLength, 1188u);
    EXPECT_EQ(buffer_.capacity(), 1188u);
    EXPECT_EQ(third.data, buffer_.data());
    EXPECT_EQ(static_cast<const uint8_t*>(third.data)[188 + 999], 0x5A);
}

TEST_F(PayloadEventTest, EmptyPayloadIsHeaderOnly) {
    const uint8_t none = 0;
    HostEventRecord event;
    ASSERT_TRUE(buffer_.Build(&none, 0, &event));
    EXPECT_EQ(event.dataLength, 188u);
    EXPECT_EQ(Word(event, 88), 0u);
}

TEST_F(PayloadEventTest, NullPayloadLeavesEventAlone) {
    HostEventRecord event;
    std::memset(&event, 0, sizeof(event));
    EXPECT_FALSE(buffer_.Build(nullptr, 10, &event));
    EXPECT_EQ(event.eventType, 0u);
    EXPECT_EQ(buffer_.capacity(), 0u);
    EXPECT_TRUE(sink_.Entries().empty());
}

// A length whose total would wrap 32 bits is refused before anything is
// allocated or read, with the allocation-failure line; the buffer stays.
TEST_F(PayloadEventTest, LengthThatWouldWrapIsRefused) {
    const uint8_t small[8] = {};
    HostEventRecord event;
    ASSERT_TRUE(buffer_.Build(small, sizeof(small), &event));
    const uint8_t* kept = buffer_.data();

    for (uint32_t length :
         {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max() - 187u,
          std::numeric_limits<uint32_t>::max() - 188u - 255u}) {
        sink_.Clear();
        std::memset(&event, 0, sizeof(event));
        EXPECT_FALSE(buffer_.Build(small, length, &event)) << length;
        EXPECT_EQ(event.eventType, 0u);
        EXPECT_THAT(
            sink_.Entries(),
            ::testing::ElementsAre("[DX-KORB] Create PayLoad Buffer Fail!! Length(2147483647)\n"));
    }
    EXPECT_EQ(buffer_.data(), kept);
    EXPECT_EQ(buffer_.capacity(), 196u);
}

}  // namespace
}  // namespace korb
