#include "platform/capture/capture_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/capture/alsa_capture_device.h"
#include "platform/capture/test_capture_source.h"

namespace korb {
namespace {

CaptureFormat Mono16(uint32_t rate) {
    return CaptureFormat{kWaveFormatPcm, 1, rate, rate * 2, 2, 16};
}

TEST(AlsaCaptureDevice, MissingDeviceFailsEveryStepCleanly) {
    AlsaCaptureDevice device("hw:99,0");
    EXPECT_LT(device.OpenDefault(), 0);
    EXPECT_LT(device.CreateBuffer(Mono16(8000), 4096), 0);
    EXPECT_FALSE(device.Start());
    EXPECT_TRUE(device.Stop());
    CaptureRegion region{};
    EXPECT_FALSE(device.Lock(0, 2048, &region));
    EXPECT_EQ(device.WaitNotice(0), CaptureNotice::kTimeout);
    device.RequestStop();
    EXPECT_EQ(device.WaitNotice(0), CaptureNotice::kStopRequest);
}

// A build machine has no microphone and the default device fails to open;
// a desk machine may have one. Either way every step returns promptly.
TEST(AlsaCaptureDevice, DefaultDeviceOpensOrFailsWithoutHanging) {
    const auto begin = std::chrono::steady_clock::now();
    AlsaCaptureDevice device;
    int rc = device.OpenDefault();
    if (rc == 0 && device.CreateBuffer(Mono16(8000), 4096) == 0 && device.Start()) {
        device.WaitNotice(1000);
        EXPECT_TRUE(device.Stop());
    } else {
        EXPECT_FALSE(device.Start());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

// ALSA's "null" device exists without any hardware; its capture side hands
// out silence as fast as it is read.
TEST(AlsaCaptureDevice, NullDeviceFillsBothHalvesUntilStopped) {
    AlsaCaptureDevice device("null");
    ASSERT_EQ(device.OpenDefault(), 0);
    ASSERT_EQ(device.CreateBuffer(Mono16(8000), 4096), 0);
    ASSERT_TRUE(device.Start());
    bool first = false;
    bool second = false;
    for (int i = 0; i < 10 && !(first && second); ++i) {
        CaptureNotice n = device.WaitNotice(2000);
        first = first || n == CaptureNotice::kFirstHalf;
        second = second || n == CaptureNotice::kSecondHalf;
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    CaptureRegion r{};
    ASSERT_TRUE(device.Lock(2048, 2048, &r));
    EXPECT_EQ(r.bytes[0], 2048u);
    EXPECT_EQ(r.bytes[1], 0u);
    EXPECT_EQ(r.data[0][0], 0);
    device.Unlock(r);
    EXPECT_TRUE(device.Stop());
    CaptureNotice n;
    do {
        n = device.WaitNotice(0);
    } while (n == CaptureNotice::kFirstHalf || n == CaptureNotice::kSecondHalf);
    EXPECT_EQ(n, CaptureNotice::kStopped);
}

TEST(AlsaCaptureDevice, RefusesBuffersAndFormatsItCannotRecord) {
    AlsaCaptureDevice device("null");
    ASSERT_EQ(device.OpenDefault(), 0);
    const struct {
        CaptureFormat format;
        size_t bytes;
    } bad[] = {
        {CaptureFormat{kWaveFormatPcm, 1, 8000, 24000, 3, 24}, 4096},  // 24 bits
        {CaptureFormat{3, 1, 8000, 16000, 2, 16}, 4096},               // not PCM
        {CaptureFormat{kWaveFormatPcm, 1, 8000, 16000, 4, 16}, 4096},  // wrong block alignment
        {CaptureFormat{kWaveFormatPcm, 0, 8000, 0, 0, 16}, 4096},      // no channel
        {Mono16(8000), 0},                                             // no buffer
        {Mono16(8000), 4094},                                          // halves not whole frames
    };
    for (const auto& b : bad) {
        EXPECT_LT(device.CreateBuffer(b.format, b.bytes), 0) << b.format.bits_per_sample;
    }
    EXPECT_FALSE(device.Start());
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return v;
}

std::vector<uint8_t> Bytes(const CaptureRegion& r) {
    std::vector<uint8_t> v(r.data[0], r.data[0] + r.bytes[0]);
    if (r.bytes[1] > 0) {
        v.insert(v.end(), r.data[1], r.data[1] + r.bytes[1]);
    }
    return v;
}

TEST(TestCaptureSource, DeliversFedHalvesInOrderOncePreviousIsTaken) {
    TestCaptureSource source;
    std::unique_ptr<ICaptureDevice> device = CreateCaptureDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(source.DevicesCreated(), 1);
    ASSERT_EQ(device->OpenDefault(), 0);
    ASSERT_EQ(device->CreateBuffer(Mono16(8000), 8), 0);
    EXPECT_EQ(source.LastBufferBytes(), 8u);

    std::vector<uint8_t> a = Pattern(4, 1), b = Pattern(4, 50), c = Pattern(4, 100);
    source.Feed(a.data(), 4);
    source.Feed(b.data(), 4);
    source.Feed(c.data(), 2);
    EXPECT_EQ(device->WaitNotice(0), CaptureNotice::kTimeout);  // not started yet

    ASSERT_TRUE(device->Start());
    EXPECT_TRUE(source.Started());
    ASSERT_EQ(device->WaitNotice(1000), CaptureNotice::kFirstHalf);
    EXPECT_EQ(device->WaitNotice(0), CaptureNotice::kTimeout);  // one half at a time
    CaptureRegion r{};
    ASSERT_TRUE(device->Lock(0, 4, &r));
    EXPECT_EQ(Bytes(r), a);
    device->Unlock(r);
    EXPECT_EQ(source.HalvesTaken(), 1u);

    ASSERT_EQ(device->WaitNotice(1000), CaptureNotice::kSecondHalf);
    ASSERT_TRUE(device->Lock(4, 8, &r));  // wraps: the second half, then the first
    std::vector<uint8_t> wrapped = b;
    wrapped.insert(wrapped.end(), a.begin(), a.end());
    EXPECT_EQ(Bytes(r), wrapped);
    device->Unlock(r);

    // The third half waits for its last bytes, then refills the first half.
    EXPECT_EQ(device->WaitNotice(0), CaptureNotice::kTimeout);
    source.Feed(c.data() + 2, 2);
    ASSERT_EQ(device->WaitNotice(1000), CaptureNotice::kFirstHalf);
    ASSERT_TRUE(device->Lock(0, 4, &r));
    EXPECT_EQ(Bytes(r), c);
    device->Unlock(r);
    EXPECT_TRUE(source.WaitHalvesTaken(3, 1000));

    EXPECT_TRUE(device->Stop());
    EXPECT_FALSE(source.Started());
    EXPECT_EQ(device->WaitNotice(0), CaptureNotice::kStopped);
    device->RequestStop();
    device->ClearStopRequest();
    EXPECT_EQ(device->WaitNotice(0), CaptureNotice::kTimeout);
}

TEST(TestCaptureSource, InjectedFailures) {
    TestCaptureSource source;
    source.SetOpenResult(-19);
    EXPECT_EQ(CreateCaptureDevice()->OpenDefault(), -19);
    source.SetOpenResult(0);
    source.SetCreateBufferResult(-22);
    auto device = CreateCaptureDevice();
    ASSERT_EQ(device->OpenDefault(), 0);
    EXPECT_EQ(device->CreateBuffer(Mono16(8000), 4096), -22);
    source.SetCreateBufferResult(0);
    ASSERT_EQ(device->CreateBuffer(Mono16(8000), 4096), 0);
    source.SetStartFails(true);
    EXPECT_FALSE(device->Start());
}

}  // namespace
}  // namespace korb
