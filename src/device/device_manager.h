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
#include <utility>

#include "device/device_cache_records.h"
#include "device/device_record.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_request.h"
#include "platform/sync.h"
#include "plugin/host_api/host_records.h"

namespace korb {

class IPCamObject;

constexpr uint32_t kDeviceLockWaitMs = 600000;
// A channel list nobody asked for during this long is fetched again.
constexpr uint64_t kChannelListRenewMs = 60000;
// Lifetimes of the cached recorder answers.
constexpr uint64_t kDeviceInfoLifetimeMs = 600000;
constexpr uint64_t kStreamInfoLifetimeMs = 60000;
constexpr uint64_t kAudioCapsLifetimeMs = 60000;
constexpr uint64_t kIOListsLifetimeMs = 60000;
constexpr uint64_t kRecStatusLifetimeMs = 3000;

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

    // The camera information handed to the host at login, filled from the
    // caches. BuildCamInfo answers false, having written nothing, when the
    // device information or the channel list is not available (the list
    // passed in is not read: the cache's own is). FillCamInfoExtra writes
    // the channel mask and the words after it, or nothing without a list.
    bool BuildCamInfo(DeviceRecord* record, CamInfo* cam_info,
                      const GetChannelDetailInfosResult* list);
    void FillCamInfoExtra(DeviceRecord* record, CamInfo* cam_info, const LoginInfo* login);

    // --- Cached recorder queries (device_caches.cpp) ---------------------
    // Each answers from its cache while the entry is young enough and runs
    // its LAPI commands otherwise; a failed refresh keeps the old entry and
    // answers false. Entries handed out by pointer keep their address while
    // the manager lives (a refresh overwrites them in place).

    // System information and network adapters (commands 405 and 408), kept
    // kDeviceInfoLifetimeMs from the fetch.
    bool GetDeviceInfo(const DeviceInfoEntry** out, const LoginInfo* login);
    // The channel's stream list (command 411); every hit renews the entry,
    // so it is fetched again only after kStreamInfoLifetimeMs without use.
    bool GetStreamInfo(const GetVideoStreamInfoListResult** out, const LoginInfo* login,
                       int32_t channel, const char* channel_name);
    // The channel's audio capabilities (command 414, channel 0 asks for 1),
    // kept kAudioCapsLifetimeMs from the fetch under the channel given.
    bool GetAudioCaps(const AudioCapsEntry** out, const LoginInfo* login, int32_t channel);
    // A copy of the alarm output and input lists (commands 429 and 425). One
    // entry for the process: it holds the lists of the recorder asked last.
    bool GetIOLists(IOListsEntry* out, const LoginInfo* login);
    // The host's I/O summary of the record's recorder: at most 16 inputs and
    // 16 outputs, the walk ending at an ID of 0 or 100 and above.
    bool GetIOInfo(const DeviceRecord* record, IOInfo* info);
    // The record status of all channels (command 421), kept
    // kRecStatusLifetimeMs per recorder. After a failed refresh the old
    // status is answered with true until the entry is old again.
    bool UpdateRecStatusInfo(RecStatusInfo* out, const LoginInfo* login, const char* channel_name);

    // Named locks that serialise work per key across cameras.
    void CreateStreamLock(const char* key);
    // wait true: waits for the key's lock; false: releases it (only after a
    // wait that succeeded). True when the wait succeeded or the release was
    // done; false for an unknown key or a wait that ran out.
    bool LockStream(const char* key, bool wait);

private:
    using ChannelKey = std::pair<std::string, int32_t>;

    // True when the lock is held; otherwise writes that the wait ran out.
    bool Held(const MutexLock& lock, const wchar_t* operation) const;
    // Commands 405 and 408 into the entry; false (the entry untouched) when
    // either fails.
    bool FetchDeviceInfo(DeviceInfoEntry* entry, const LoginInfo* login, uint64_t tick);
    bool FetchRecStatus(RecStatusInfo* status, const LoginInfo* login, const char* channel_name);

    const uint32_t lockWaitMs_;

    std::map<int32_t, std::unique_ptr<DeviceRecord>> records_;
    std::map<int32_t, std::unique_ptr<IPCamObject>> objects_;
    std::map<std::string, std::unique_ptr<ChannelListCache>> channelLists_;

    std::map<std::string, std::unique_ptr<DeviceInfoEntry>> deviceInfos_;
    std::map<ChannelKey, std::unique_ptr<StreamInfoEntry>> streamInfos_;
    std::map<ChannelKey, std::unique_ptr<AudioCapsEntry>> audioCaps_;
    std::map<std::string, std::shared_ptr<Mutex>> streamLocks_;
    std::unique_ptr<IOListsEntry> ioLists_;  // zero until the first fetch
    bool ioListsFilled_ = false;
    std::map<std::string, std::unique_ptr<RecStatusEntry>> recStatus_;

    Mutex tableLock_;        // records_ and objects_
    Mutex channelListLock_;  // channelLists_, held across the 407 exchange
    Mutex streamLockTable_;  // streamLocks_
    Mutex streamInfoLock_;   // streamInfos_, held across the 411 exchange
    Mutex ioLock_;           // ioLists_, held across the 429 and 425 exchanges
    Mutex deviceInfoLock_;   // deviceInfos_, held across the 405 and 408 exchanges
    Mutex audioCapsLock_;    // audioCaps_, held across the 414 exchange
    Mutex recStatusLock_;    // recStatus_, held across the 421 exchange
};

// The process-wide device manager.
DeviceManager* GetDeviceManager();

// Runs one request through the process-wide dispatcher; false when there is
// none or the command failed.
bool ExecuteLapi(LapiRequest* request);

}  // namespace korb
