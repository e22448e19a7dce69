// DirectSound capture of the default microphone. A build machine (and Wine
// without a sound device) has none: every step then fails promptly and
// cleanly; a desk machine with one records a half and stops.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/capture/capture_device.h"

namespace korb {
namespace {

TEST(DirectSoundCaptureDevice, DefaultDeviceRecordsOrFailsWithoutHanging) {
    const auto begin = std::chrono::steady_clock::now();
    std::unique_ptr<ICaptureDevice> device = CreateSystemCaptureDevice();
    ASSERT_NE(nullptr, device);
    const CaptureFormat mono16{kWaveFormatPcm, 1, 8000, 16000, 2, 16};
    if (device->OpenDefault() == 0 && device->CreateBuffer(mono16, 4096) == 0 && device->Start()) {
        EXPECT_NE(CaptureNotice::kTimeout, device->WaitNotice(2000));
        CaptureRegion region{};
        ASSERT_TRUE(device->Lock(0, 2048, &region));
        EXPECT_EQ(2048u, region.bytes[0] + region.bytes[1]);
        device->Unlock(region);
        EXPECT_TRUE(device->Stop());
    } else {
        EXPECT_FALSE(device->Start());
        EXPECT_TRUE(device->Stop());
        CaptureRegion region{};
        EXPECT_FALSE(device->Lock(0, 2048, &region));
    }
    device->RequestStop();
    CaptureNotice n;
    do {
        n = device->WaitNotice(100);
    } while (n == CaptureNotice::kFirstHalf || n == CaptureNotice::kSecondHalf ||
             n == CaptureNotice::kStopped);
    EXPECT_EQ(CaptureNotice::kStopRequest, n);
    device->ClearStopRequest();
    EXPECT_EQ(CaptureNotice::kTimeout, device->WaitNotice(0));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korb
