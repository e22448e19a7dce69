#pragma once
// The I/O part of a camera: which of the recorder's alarm inputs and outputs
// are active, their names and counts, and switching one alarm output. The
// lines belong to the recorder, so every camera of it sees the same ones.
#include <cstdint>

#include "plugin/host_api/durer_interfaces.h"
#include "plugin/host_api/host_records.h"
#include "stream/rtsp_client_api.h"

namespace korb {

class DeviceManager;
class IPCamCallback;
struct DeviceRecord;

class IPCamIOCtrl final : public IDURerIIOCtrl {
public:
    // Stores the pointers (none owned; `manager` null: the process-wide
    // one); the library object is not kept.
    IPCamIOCtrl(int32_t index, const LoginInfo* login, IRTSP_Client* library, IPCamCallback* bridge,
                DeviceRecord* record, DeviceManager* manager = nullptr);
    ~IPCamIOCtrl();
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

private:
    DeviceRecord* record_;
    IPCamCallback* bridge_;
    const LoginInfo* login_;
    DeviceManager* manager_;
    uint32_t unused0_ = 0;
    uint32_t unused1_ = 0;
};

}  // namespace korb
