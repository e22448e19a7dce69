#pragma once
// The one process-wide object that knows which cameras are logged in: it owns
// a DeviceRecord and a camera object per login index, hands out the indexes
// and caches each recorder's channel list.
//
// Every table and cache has its own lock, waited on for at most
// kDeviceLockWaitMs and never two at a time. A wait that runs out is a failure
// for the caller (null, false or -1 with a debug line), never work done
// without the lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device/device_record.h"
#include "device/pending_channel_detail_result.h"
#include "platform/sync.h"
#include "plugin/host_api/host_records.h"

namespace korb {

class IPCamObject;

constexpr uint32_t kDeviceLockWaitMs = 600000;
// A channel list nobody asked for during this long is fetched again.
constexpr uint64_t kChannelListRenewMs = 60000;

// Optional output of ConnectTest: the last socket error code.
struct SocketErrorRecord {
    int32_t error = 0;
};

// One recorder's channel list, by recorder address.
struct ChannelListCache {
    LoginInfo login;  // the latest login to that recorder
    std::unique_ptr<GetChannelDetailInfosResult> list;
    uint64_t lastUse = 0;  // tick of the latest LoginCheck
};

class DeviceManager {
public:
    explicit DeviceManager(uint32_t lock_wait_ms = kDeviceLockWaitMs);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The recorder's channel list from the cache, fetched by Login when the
    // recorder is new, when the credentials differ from the cached login's,
    // or when nobody asked for it during kChannelListRenewMs (a failed renewal
    // keeps the old list). Null on failure; *status_code then holds the
    // recorder's status code when it sent one. The list stays owned by the
    // manager and keeps its address while the manager lives (a renewal
    // overwrites it in place).
    const GetChannelDetailInfosResult* LoginCheck(const LoginInfo* login, int32_t* status_code);

    // Runs command 407 and stores its answer in the channel-list cache. On
    // failure stores the request's StatusCode through status_code (when not
    // null) and changes nothing.
    bool Login(const LoginInfo* login, int32_t* status_code);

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
    IPCamObject* GetDeviceObject(int32_t index);

    // Destroys the camera object of the index; its record stays, so the index
    // is never handed out again.
    void RemoveDevice(int32_t index);

    // The camera information handed to the host at login. Not filled yet:
    // BuildCamInfo answers false and FillCamInfoExtra writes nothing, so the
    // record stays zero.
    bool BuildCamInfo(DeviceRecord* record, CamInfo* cam_info,
                      const GetChannelDetailInfosResult* list);
    void FillCamInfoExtra(DeviceRecord* record, CamInfo* cam_info, const LoginInfo* login);

private:
    // True when the lock is held; otherwise writes that the wait ran out.
    bool Held(const MutexLock& lock, const wchar_t* operation) const;

    const uint32_t lockWaitMs_;

    std::map<int32_t, std::unique_ptr<DeviceRecord>> records_;
    std::map<int32_t, std::unique_ptr<IPCamObject>> objects_;
    std::map<std::string, std::unique_ptr<ChannelListCache>> channelLists_;

    Mutex tableLock_;        // records_ and objects_
    Mutex channelListLock_;  // channelLists_, held across the 407 exchange
};

// The process-wide device manager.
DeviceManager* GetDeviceManager();

}  // namespace korb
