#pragma once
// The device manager's caches of recorder answers: the channel list a login
// checks, device information, stream information, audio capabilities, image
// enhancement, the I/O lists and the record status, each with its lifetime
// and its own lock, and the named stream locks. The camera parts read them through their context.
//
// Every lock is waited on for at most the cache's lock wait and never two at
// a time. A wait that runs out is a failure for the caller (null or false
// with a debug line), never work done without the lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "device/device_cache_records.h"
#include "device/device_record.h"
#include "host_api/host_records.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_request.h"
#include "platform/sync.h"

namespace korb {

constexpr uint32_t kDeviceLockWaitMs = 600000;
// A channel list nobody asked for during this long is fetched again.
constexpr uint64_t kChannelListRenewMs = 60000;
// Lifetimes of the cached recorder answers.
constexpr uint64_t kDeviceInfoLifetimeMs = 600000;
constexpr uint64_t kStreamInfoLifetimeMs = 60000;
constexpr uint64_t kAudioCapsLifetimeMs = 60000;
constexpr uint64_t kIOListsLifetimeMs = 60000;
constexpr uint64_t kRecStatusLifetimeMs = 3000;
constexpr uint64_t kImageEnhanceLifetimeMs = 5000;

// A recorder's per-channel answers that have outlived their lifetime are
// fetched again one at a time, at most one of a kind per spacing and per
// recorder, the oldest first; until its turn an entry answers with what it
// holds. So the renewals a recorder receives are bounded by the recorder
// (60000 / spacing a minute of each kind), however many channels and
// cameras ask. A first fetch (or one after a write) is never delayed, but it
// takes a turn all the same.
constexpr uint64_t kImageEnhanceRenewSpacingMs = 4000;
constexpr uint64_t kStreamInfoRenewSpacingMs = 6000;
constexpr uint64_t kAudioCapsRenewSpacingMs = 10000;
// Entries nobody asked for during this long do not hold up the others' turns.
constexpr uint64_t kRenewAskedLatelyMs = 60000;

// True when the lock is held; otherwise writes that the wait of wait_ms for
// it ran out in operation.
bool LockHeld(const MutexLock& lock, const wchar_t* operation, uint32_t wait_ms);

// A recorder is its address text and its port: two recorders behind one
// address answer on different ports.
using RecorderKey = std::pair<std::string, int32_t>;
RecorderKey KeyOf(const LoginInfo& login);

// A recorder's channel list as LoginCheck hands it out: a snapshot its holder
// reads without a lock; a renewal stores a new one and leaves it as it is.
using ChannelList = std::shared_ptr<const GetChannelDetailInfosResult>;

class DeviceCaches {
public:
    explicit DeviceCaches(uint32_t lock_wait_ms = kDeviceLockWaitMs);
    ~DeviceCaches();
    DeviceCaches(const DeviceCaches&) = delete;
    DeviceCaches& operator=(const DeviceCaches&) = delete;

    // The recorder's channel list from the cache, fetched by command 407 when
    // the recorder is new, when the credentials differ from the cached
    // login's, or when nobody asked for it during kChannelListRenewMs (a
    // failed renewal keeps the old list). Null on failure; *status_code then
    // holds the recorder's status code when it sent one. Each recorder's
    // entry has its own lock, held across its exchange, so that a recorder
    // that hangs stalls only the logins to itself.
    ChannelList LoginCheck(const LoginInfo* login, int32_t* status_code);

    // Runs command 407 and stores its answer in the channel-list cache. On
    // failure stores the request's StatusCode through status_code (when not
    // null) and changes nothing.
    bool Login(const LoginInfo* login, int32_t* status_code);

    // Each query below answers from its cache while the entry is young
    // enough and runs its LAPI commands otherwise; a failed refresh keeps the
    // old entry and answers false. Entries handed out by pointer keep their
    // address while the caches live (a refresh overwrites them in place).

    // System information and network adapters (commands 405 and 408), kept
    // kDeviceInfoLifetimeMs from the fetch.
    bool GetDeviceInfo(const DeviceInfoEntry** out, const LoginInfo* login);
    // The channel's stream list (command 411), kept kStreamInfoLifetimeMs
    // from the fetch, then renewed in its turn (kStreamInfoRenewSpacingMs).
    bool GetStreamInfo(const GetVideoStreamInfoListResult** out, const LoginInfo* login,
                       int32_t channel, const char* channel_name);
    // A copy of the same, taken under the cache's lock.
    bool CopyStreamInfo(GetVideoStreamInfoListResult* out, const LoginInfo* login, int32_t channel,
                        const char* channel_name);
    // After a write of the channel's streams: the next read asks the recorder.
    void ForgetStreamInfo(const LoginInfo* login, int32_t channel);
    // The channel's audio capabilities (command 414, channel 0 asks for 1),
    // kept kAudioCapsLifetimeMs from the fetch under the channel given, then
    // renewed in its turn (kAudioCapsRenewSpacingMs).
    bool GetAudioCaps(const AudioCapsEntry** out, const LoginInfo* login, int32_t channel);
    // A copy of the channel's image enhancement (command 416, every picture
    // attribute in one answer), kept kImageEnhanceLifetimeMs from the fetch,
    // then renewed in its turn (kImageEnhanceRenewSpacingMs).
    bool GetImageEnhance(GetImageEnhanceResult* out, const LoginInfo* login, int32_t channel,
                         const char* channel_name);
    // After a write of the channel's image enhancement: the next read asks
    // the recorder.
    void ForgetImageEnhance(const LoginInfo* login, int32_t channel);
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
    // One recorder's channel list.
    struct ChannelListEntry {
        Mutex lock;       // held across the entry's 407 exchange
        LoginInfo login;  // the latest login to that recorder
        ChannelList list;
        uint64_t lastUse = 0;  // tick of the latest LoginCheck
    };
    // A recorder's channel: its key and the channel number.
    using ChannelKey = std::pair<RecorderKey, int32_t>;

    // The recorder's entry, created when missing; null when the table lock
    // is not obtained. The table lock is held only for the look-up.
    std::shared_ptr<ChannelListEntry> ChannelListEntryOf(const LoginInfo& login);
    // Command 407 into the entry, with the entry's lock held.
    bool FetchChannelList(ChannelListEntry* entry, const LoginInfo* login, int32_t* status_code);

    // The turns of one kind of per-channel renewal at each recorder.
    struct RenewalTurns {
        std::map<RecorderKey, uint64_t> next;  // the tick from which a renewal may go
        uint64_t spacingMs;
    };
    static bool TurnFree(const RenewalTurns& turns, const RecorderKey& recorder, uint64_t now);
    static void TakeTurn(RenewalTurns* turns, const RecorderKey& recorder, uint64_t now);

    bool StreamInfoLocked(const GetVideoStreamInfoListResult** out, const LoginInfo* login,
                          int32_t channel, const char* channel_name);

    bool Held(const MutexLock& lock, const wchar_t* operation) const {
        return LockHeld(lock, operation, lockWaitMs_);
    }
    // Commands 405 and 408 into the entry; false (the entry untouched) when
    // either fails.
    bool FetchDeviceInfo(DeviceInfoEntry* entry, const LoginInfo* login, uint64_t tick);
    bool FetchRecStatus(RecStatusInfo* status, const LoginInfo* login, const char* channel_name);

    const uint32_t lockWaitMs_;

    std::map<RecorderKey, std::shared_ptr<ChannelListEntry>> channelLists_;
    std::map<RecorderKey, std::unique_ptr<DeviceInfoEntry>> deviceInfos_;
    std::map<ChannelKey, std::unique_ptr<StreamInfoEntry>> streamInfos_;
    RenewalTurns streamInfoTurns_{{}, kStreamInfoRenewSpacingMs};
    std::map<ChannelKey, std::unique_ptr<AudioCapsEntry>> audioCaps_;
    RenewalTurns audioCapsTurns_{{}, kAudioCapsRenewSpacingMs};
    std::map<ChannelKey, std::unique_ptr<ImageEnhanceEntry>> imageEnhance_;
    RenewalTurns imageEnhanceTurns_{{}, kImageEnhanceRenewSpacingMs};
    std::map<std::string, std::shared_ptr<Mutex>> streamLocks_;
    std::unique_ptr<IOListsEntry> ioLists_;  // zero until the first fetch
    bool ioListsFilled_ = false;
    std::map<RecorderKey, std::unique_ptr<RecStatusEntry>> recStatus_;

    Mutex channelListTable_;  // channelLists_ itself, never across an exchange
    Mutex streamLockTable_;   // streamLocks_
    Mutex streamInfoLock_;    // streamInfos_, held across the 411 exchange
    Mutex ioLock_;            // ioLists_, held across the 429 and 425 exchanges
    Mutex deviceInfoLock_;    // deviceInfos_, held across the 405 and 408 exchanges
    Mutex audioCapsLock_;     // audioCaps_, held across the 414 exchange
    Mutex imageLock_;         // imageEnhance_, held across the 416 exchange
    Mutex recStatusLock_;     // recStatus_, held across the 421 exchange
};

// Runs one request through the process-wide dispatcher; false when there is
// none or the command failed.
bool ExecuteLapi(LapiRequest* request);

}  // namespace korb
