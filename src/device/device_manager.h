#pragma once
// The one process-wide object that knows which cameras are logged in: it owns
// a DeviceRecord and a camera object per login index, hands out the indexes,
// and owns the caches of recorder answers the cameras share. The camera
// objects come from a factory the facade injects.
//
// The table has its own lock, waited on for at most the lock wait and never
// held together with a cache's. A wait that runs out is a failure for the
// caller (null or -1 with a debug line), never work done without the lock.
#include <cstdint>
#include <map>
#include <memory>

#include "device/camera_factory.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"
#include "lapi/commands/lapi_records.h"
#include "platform/sync.h"

namespace korb {

// Optional output of ConnectTest: the last socket error code.
struct SocketErrorRecord {
    int32_t error = 0;
};

class DeviceManager {
public:
    // factory null: logins get a record and an index but no camera object.
    explicit DeviceManager(CameraFactory* factory, uint32_t lock_wait_ms = kDeviceLockWaitMs);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The recorder's channel list (DeviceCaches::LoginCheck).
    ChannelList LoginCheck(const LoginInfo* login, int32_t* status_code) {
        return caches_.LoginCheck(login, status_code);
    }
    // Command 407 into the channel-list cache (DeviceCaches::Login).
    bool Login(const LoginInfo* login, int32_t* status_code) {
        return caches_.Login(login, status_code);
    }

    // Tests the connection, then creates the record and the camera object
    // under the next index. -1 when the address does not fit the record (64
    // characters or more), the connection test fails, or the table lock is not
    // obtained.
    int32_t AddDevice(const LoginInfo* login);

    // A plain TCP connection to the recorder's HTTP port; nothing is sent.
    bool ConnectTest(const LoginInfo* login, SocketErrorRecord* error = nullptr);

    // 0 when no record exists, else the largest index plus 1; -1 when the
    // table lock is not obtained or no index is left.
    int32_t NextIndex();

    // Null when the index is unknown (or the lock is not obtained). Records
    // stay until the manager is destroyed.
    DeviceRecord* GetDeviceRecord(int32_t index);
    IDURerIObject* GetDeviceObject(int32_t index);

    // Destroys the camera object of the index; its record stays, so the index
    // is never handed out again.
    void RemoveDevice(int32_t index);

    // The camera information handed to the host at login, filled from the
    // caches. BuildCamInfo answers false, having written nothing, when the
    // device information or the channel list is not available (the list
    // given is the one the login checked; null: the cache's). FillCamInfoExtra
    // writes the channel mask and the words after it, or nothing without a
    // list.
    bool BuildCamInfo(DeviceRecord* record, CamInfo* cam_info, const ChannelList& list);
    void FillCamInfoExtra(DeviceRecord* record, CamInfo* cam_info, const LoginInfo* login);

    DeviceCaches& caches() { return caches_; }

private:
    // Destroys a camera object through the factory that made it.
    struct CameraDeleter {
        CameraFactory* factory;
        void operator()(IDURerIObject* camera) const;
    };
    using CameraHandle = std::unique_ptr<IDURerIObject, CameraDeleter>;

    bool Held(const MutexLock& lock, const wchar_t* operation) const {
        return LockHeld(lock, operation, lockWaitMs_);
    }

    const uint32_t lockWaitMs_;
    CameraFactory* const factory_;
    DeviceCaches caches_;
    std::map<int32_t, std::unique_ptr<DeviceRecord>> records_;
    std::map<int32_t, CameraHandle> objects_;
    Mutex tableLock_;  // records_ and objects_
};

}  // namespace korb
