#pragma once
// The camera object the host receives from DURerIConnect. For now it holds
// the camera's login copy, index and device record and keeps the host's
// callback; its parts and callback bridge come with the camera objects.
#include <atomic>
#include <cstdint>

#include "plugin/host_api/durer_interfaces.h"
#include "plugin/host_api/host_records.h"

namespace korb {

struct DeviceRecord;

class IPCamObject final : public IDURerIObject {
public:
    // Copies the host's login record (when given) and keeps the record
    // pointer; nothing contacts the recorder.
    IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record);
    ~IPCamObject();
    IPCamObject(const IPCamObject&) = delete;
    IPCamObject& operator=(const IPCamObject&) = delete;

    // The device manager owns the object; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    // Null is refused; otherwise the callback replaces the registered one.
    bool SetCallback(CDURerIObjectCallback* callback) override;

    const LoginInfo& login() const { return login_; }
    int32_t index() const { return index_; }
    DeviceRecord* deviceRecord() const { return record_; }
    CDURerIObjectCallback* hostCallback() const { return hostCallback_.load(); }

private:
    LoginInfo login_;
    DeviceRecord* record_;
    int32_t index_;
    std::atomic<CDURerIObjectCallback*> hostCallback_{nullptr};
};

}  // namespace korb
