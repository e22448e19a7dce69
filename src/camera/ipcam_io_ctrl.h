#pragma once
// The I/O part of a camera: which of the recorder's alarm inputs and outputs
// are active, their names and counts, and switching one alarm output. The
// lines belong to the recorder, so every camera of it sees the same ones.
#include <cstdint>

#include "device/camera_context.h"
#include "host_api/defaults/durer_defaults.h"

namespace korb {

class IPCamIOCtrl final : public DURerIIOCtrlDefaults {
public:
    // Keeps the camera's context; the record, its login and the caches are
    // what this part uses.
    explicit IPCamIOCtrl(const CameraContext& camera);
    ~IPCamIOCtrl() = default;
    IPCamIOCtrl(const IPCamIOCtrl&) = delete;
    IPCamIOCtrl& operator=(const IPCamIOCtrl&) = delete;

    // The camera object owns the part; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    bool Extend(int32_t command, void* data, void* extra) override;
    // Both words 0, then the activity of the recorder's inputs and outputs:
    // for each active line i, 1 plus the bit (i + 16) mod 32, so the low half
    // counts the active lines and the high half marks them. True also when
    // the recorder does not answer (the words stay 0).
    bool GetEnabled(HostWord, uint32_t* input_activity, uint32_t* output_activity, HostWord,
                    HostWord) override;
    bool SetEnabled(HostWord, HostWord, HostWord, HostWord, HostWord) override;
    // Switches output pin + 1 on (value non-zero) or off; true when the
    // recorder accepted it.
    bool SetOutputPinValue(int32_t pin, int32_t value, HostWord, HostWord) override;
    // Fills the host's IOInfo record (1148 bytes).
    bool GetIODetailSetting(void* io_info, HostWord, HostWord) override;
    bool SetIODetailSetting(HostWord, HostWord, HostWord) override;

    // What the part was built with.
    const CameraContext& camera() const { return camera_; }

private:
    const CameraContext camera_;
};

}  // namespace korb
