#include "audio/mic_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/test_capture_source.h"
#include "platform/debug.h"
#include "platform/testing/capturing_sink.h"

namespace korb {
namespace {

constexpr uint32_t kHalf = 2048;

std::vector<uint8_t> Half(int index) {
    std::vector<uint8_t> v(kHalf);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<uint8_t>(index * 31 + i);
    }
    return v;
}

bool WaitForCount(const CMicCapture& mic, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mic.FifoCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CMicCaptureTest : public ::testing::Test {
protected:
    TestCaptureSource source_;
    testing::CapturingSink sink_;
};

TEST_F(CMicCaptureTest, OpenAsksForMonoPcmInTwoHalves) {
    CMicCapture mic;
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    EXPECT_EQ(source_.LastBufferBytes(), 4096u);
    CaptureFormat f = source_.LastFormat();
    EXPECT_EQ(f.format_tag, 1);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samples_per_sec, 8000u);
    EXPECT_EQ(f.bits_per_sample, 16);
    EXPECT_EQ(f.block_align, 2);
    EXPECT_EQ(f.avg_bytes_per_sec, 16000u);
    EXPECT_TRUE(sink_.Entries().empty());
    EXPECT_EQ(mic.FifoCount(), 0u);
}

TEST_F(CMicCaptureTest, FailuresWriteTheirLine) {
    struct Case {
        const char* name;
        int open_result;
        int create_result;
        bool start_fails;
        bool open_ok;
        const char* line;
    };
    const Case cases[] = {
        {"no capture device", -19, 0, false, false,
         "[DX-KORB] Can't Initialize the DSound Capture system \n"},
        {"buffer refused", 0, -22, false, false, "Error -22\n"},
        {"no notification interface", 0, kCaptureNoNotifyInterface, false, false,
         "[DX-KORB] QueryInterface fail\n "},
        {"notification positions refused", 0, kCaptureNotifyPositionsRefused, false, false,
         "[DX-KORB] Set Notification fail\n "},
        {"start refused", 0, 0, true, true, "[DX-KORB] Capture Buffer Start fail\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CapturingSink sink;
        source_.SetOpenResult(c.open_result);
        source_.SetCreateBufferResult(c.create_result);
        source_.SetStartFails(c.start_fails);
        CMicCapture mic;
        EXPECT_EQ(mic.Open(kHalf, 8000, 16), c.open_ok);
        EXPECT_FALSE(mic.StartCapture());
        EXPECT_EQ(sink.CountLine(c.line), 1u);
        EXPECT_TRUE(mic.Close());
    }
}

TEST_F(CMicCaptureTest, StartWithoutOpenWritesStartFailure) {
    CMicCapture mic;
    EXPECT_FALSE(mic.StartCapture());
    EXPECT_EQ(sink_.CountLine("[DX-KORB] Capture Buffer Start fail\n"), 1u);
    EXPECT_TRUE(mic.StopCapture());
    EXPECT_TRUE(mic.Close());
}

TEST_F(CMicCaptureTest, HalvesReachTheFifoInOrder) {
    CMicCapture mic;
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    ASSERT_TRUE(mic.StartCapture());
    std::vector<uint8_t> fed;
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> h = Half(i);
        source_.Feed(h.data(), h.size());
        fed.insert(fed.end(), h.begin(), h.end());
    }
    ASSERT_TRUE(source_.WaitHalvesTaken(5, 5000));
    ASSERT_EQ(mic.FifoCount(), fed.size());
    std::vector<uint8_t> got(fed.size());
    ASSERT_TRUE(mic.ReadFifo(got.data(), got.size()));
    EXPECT_EQ(got, fed);
    EXPECT_FALSE(mic.ReadFifo(got.data(), 1));
    EXPECT_TRUE(mic.Close());
    EXPECT_TRUE(sink_.Entries().empty());
}

// 48000 bytes hold 23 halves of 2048; the 24th finds the FIFO full, which
// drops everything, and the 25th starts it again.
TEST_F(CMicCaptureTest, FullFifoDropsEverythingAndStartsOver) {
    CMicCapture mic;
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    ASSERT_TRUE(mic.StartCapture());
    for (int i = 0; i < 25; ++i) {
        std::vector<uint8_t> h = Half(i);
        source_.Feed(h.data(), h.size());
    }
    ASSERT_TRUE(source_.WaitHalvesTaken(25, 5000));
    ASSERT_EQ(mic.FifoCount(), kHalf);
    std::vector<uint8_t> got(kHalf);
    ASSERT_TRUE(mic.ReadFifo(got.data(), got.size()));
    EXPECT_EQ(got, Half(24));
    EXPECT_EQ(sink_.CountLine("[DX-KORB] MIC Capture FIFO Full \n"), 1u);

    // The consumer's reset empties the FIFO without a line.
    std::vector<uint8_t> h = Half(25);
    source_.Feed(h.data(), h.size());
    ASSERT_TRUE(WaitForCount(mic, kHalf));
    mic.ResetFifo();
    EXPECT_EQ(mic.FifoCount(), 0u);
    EXPECT_EQ(sink_.Entries().size(), 1u);
}

TEST_F(CMicCaptureTest, SecondStartKeepsOneThread) {
    CMicCapture mic;
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    ASSERT_TRUE(mic.StartCapture());
    ASSERT_TRUE(mic.StartCapture());
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> h = Half(i);
        source_.Feed(h.data(), h.size());
    }
    ASSERT_TRUE(source_.WaitHalvesTaken(3, 5000));
    EXPECT_EQ(mic.FifoCount(), 3 * kHalf);
}

TEST_F(CMicCaptureTest, StopHaltsRecordingAndCloseEndsEverything) {
    CMicCapture mic;
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    ASSERT_TRUE(mic.StartCapture());
    std::vector<uint8_t> h = Half(0);
    source_.Feed(h.data(), h.size());
    ASSERT_TRUE(source_.WaitHalvesTaken(1, 5000));
    ASSERT_TRUE(mic.StopCapture());
    EXPECT_FALSE(source_.Started());

    EXPECT_TRUE(mic.Close());
    EXPECT_TRUE(mic.Close());
    // What was captured stays readable after Close.
    EXPECT_EQ(mic.FifoCount(), kHalf);
    EXPECT_FALSE(mic.StartCapture());

    // Opening again gives a fresh device that records again.
    ASSERT_TRUE(mic.Open(kHalf, 8000, 16));
    EXPECT_EQ(source_.DevicesCreated(), 2);
    ASSERT_TRUE(mic.StartCapture());
    source_.Feed(h.data(), h.size());
    ASSERT_TRUE(source_.WaitHalvesTaken(2, 5000));
    EXPECT_EQ(mic.FifoCount(), 2 * kHalf);
}

// Without a test source the default microphone is used through ALSA. A
// machine without one (any build machine) fails Open with the line a PC
// without a capture device writes.
TEST(CMicCaptureAlsa, DefaultMicrophoneOpensOrFailsWithItsLine) {
    testing::CapturingSink sink;
    CMicCapture mic;
    if (mic.Open(kHalf, 8000, 16)) {
        EXPECT_TRUE(mic.StartCapture());
    } else {
        std::vector<std::string> lines = sink.Entries();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0] == "[DX-KORB] Can't Initialize the DSound Capture system \n" ||
                    lines[0].rfind("Error ", 0) == 0)
            << lines[0];
    }
    EXPECT_TRUE(mic.Close());
}

}  // namespace
}  // namespace korb
