#pragma once
// A capture source that tests feed. While one exists it is the process-wide
// capture device factory: every device created records the PCM the test
// hands to Feed, half by half, in order and without loss (a half is filled
// again only after the consumer has locked and unlocked it).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/capture/capture_device.h"

namespace korb {

class TestCaptureSource {
public:
    TestCaptureSource();   // installs itself
    ~TestCaptureSource();  // restores the ALSA default
    TestCaptureSource(const TestCaptureSource&) = delete;
    TestCaptureSource& operator=(const TestCaptureSource&) = delete;

    // PCM for the newest device; delivered while it is started.
    void Feed(const void* pcm, size_t bytes);
    // Halves the consumer has taken (locked and unlocked) since creation.
    size_t HalvesTaken() const;
    bool WaitHalvesTaken(size_t count, uint32_t timeout_ms) const;

    // Answers of the devices created from now on: an error code for
    // OpenDefault or CreateBuffer (0 succeeds), a failing Start.
    void SetOpenResult(int result);
    void SetCreateBufferResult(int result);
    void SetStartFails(bool fails);

    int DevicesCreated() const;
    bool Started() const;  // the newest device is recording
    CaptureFormat LastFormat() const;
    size_t LastBufferBytes() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace korb
