#pragma once
// The facade behind the exports: one static KORB_Imp for the life of the
// module, reached through GetKORBInterface. It keeps no state of its own; the
// process-wide device manager holds it all, with the camera factory the
// facade injects.
#include <cstdint>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"

namespace korb {

class DeviceManager;

// Recorder status codes that refuse a login (reported to the host as status 2).
constexpr int32_t kStatusLoginRefused50801 = 50801;
constexpr int32_t kStatusLoginRefused50808 = 50808;
// Reason code of every failed ConnectCallback.
constexpr int32_t kConnectFailReason = 512;
// A whole login (DURerIConnect) ends within this, however the recorder
// misbehaves; a second is left of 30 for what it does besides its exchanges.
constexpr uint32_t kLoginBoundMs = 29000;

class KORB_Interface {
public:
    // The login of one camera: reports to the callback exactly once, then
    // answers the camera index or -1.
    virtual int32_t Connect(const LoginInfo* login, CDURerIConnectCallback* callback,
                            IDURerIObject** object_out) = 0;   // 0
    virtual void Disconnect(int32_t index) = 0;                // 1
    virtual int32_t SetInfo(int32_t command, void* data) = 0;  // 2
    virtual int32_t ONVIFSetInfo(int32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                                 uintptr_t d) = 0;     // 3
    virtual bool Reserved4(int32_t a, int32_t b) = 0;  // 4

protected:
    ~KORB_Interface() = default;
};

class KORB_Imp final : public KORB_Interface {
public:
    explicit KORB_Imp(DeviceManager* manager) : manager_(manager) {}

    int32_t Connect(const LoginInfo* login, CDURerIConnectCallback* callback,
                    IDURerIObject** object_out) override;
    void Disconnect(int32_t index) override;
    int32_t SetInfo(int32_t command, void* data) override;
    int32_t ONVIFSetInfo(int32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                         uintptr_t d) override;
    bool Reserved4(int32_t a, int32_t b) override;

    // Test hook: the bound of a whole login (kLoginBoundMs).
    void SetLoginBoundMs(uint32_t bound_ms) { loginBoundMs_ = bound_ms; }

private:
    int32_t ConnectSteps(const LoginInfo* login, CDURerIConnectCallback* callback,
                         IDURerIObject** object_out, bool* reported);

    DeviceManager* const manager_;  // the process-wide one, or a test's
    uint32_t loginBoundMs_ = kLoginBoundMs;
};

// The process-wide facade.
KORB_Interface* GetKORBInterface();

// The process-wide device manager the facade drives; its camera objects are
// IPCamObjects.
DeviceManager* GetDeviceManager();

}  // namespace korb
