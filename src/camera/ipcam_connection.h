#pragma once
// The connection part of a camera: the host's connection-level commands
// (the recorder's camera list, the model name, the recording schedule of the
// channel) and the record-status report, a worker thread per camera that
// hands the recorder's record status to the host every 3 seconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/camera_context.h"
#include "host_api/defaults/durer_defaults.h"
#include "host_api/host_records.h"
#include "platform/sync.h"

namespace korb {

class IPCamCallback;

// One camera of the recorder as command 384 lists it (84 bytes). All zero
// for channels that are not online.
struct CamListItem {
    uint32_t index;     // 0: position of the channel entry
    uint32_t one4;      // 4: 1
    uint32_t local;     // 8: 1 when the channel's DeviceType is 1
    uint32_t one12;     // 12: 1
    uint32_t hasAudio;  // 16: 1 when the channel's audio capabilities could be read
    char name[32];      // 20: the name in the ANSI code page, terminated
    uint8_t reserved52[32];
};
static_assert(sizeof(CamListItem) == 84, "CamListItem is 84 bytes");
static_assert(offsetof(CamListItem, name) == 20, "");

// The most cameras the list holds: the count the host is told at login is cut
// the same way. A recorder's "Nums" above it does not size the array.
constexpr uint32_t kMaxCamListItems = 512;

// The list command 384 hands out (72 bytes on i386). Owned by the connection
// with its item array; the host reads it until the next 384 or the end of
// the camera.
struct CamList {
    uint8_t reserved0[64];
    uint32_t count;      // 64: the channel list's count
    CamListItem* items;  // 68: count items
};
#if defined(__i386__)
static_assert(sizeof(CamList) == 72, "CamList is 72 bytes");
static_assert(offsetof(CamList, count) == 64, "");
static_assert(offsetof(CamList, items) == 68, "");
#endif

// Byte offsets in the host's records of the connection commands.
constexpr size_t kMonitorEnabledOffset = 180;  // 284: the schedule's Enabled, out
constexpr size_t kMonitorSwitchOffset = 24;    // 283: 1 on, 2 off, else unchanged
constexpr size_t kModelFlagsOffset = 52;       // 287: 0xF0000000
constexpr size_t kModelChannelOffset = 56;     // 287: the channel number
constexpr size_t kModelTextOffset = 60;        // 287: DeviceModel, 64 bytes
constexpr size_t kModelTextSize = 64;
constexpr size_t kEventSwitchOffset = 4;  // 376: non-zero on, zero off

constexpr uint32_t kRecordStatusPeriodMs = 3000;
constexpr uint32_t kRecordStatusStopWaitMs = 60000;

class IPCamConnection final : public DURerIConnectionDefaults {
public:
    // Keeps the camera's context (the library object is not used here) and
    // starts nothing.
    explicit IPCamConnection(const CameraContext& camera);
    // Clears the bridge, stops the record-status thread (waiting at most
    // kRecordStatusStopWaitMs) and frees the camera list.
    ~IPCamConnection();
    IPCamConnection(const IPCamConnection&) = delete;
    IPCamConnection& operator=(const IPCamConnection&) = delete;

    // The camera object owns the part; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    bool Extend(int32_t command, void* data, void* extra) override;
    bool GetAccessPermission(HostWord, HostWord) override;

    // Starts the record-status thread unless one runs; a thread that has
    // ended (the recorder stopped answering) is replaced by a new one.
    bool CreatePullThread();
    // Stops the record-status thread: no event reaches the bridge once this
    // returns. True also when none ran.
    bool DeletePullThread();
    bool PullThreadRunning() const;

    // The report period (kRecordStatusPeriodMs); tests shorten it.
    void SetRecordStatusPeriod(uint32_t ms) { periodMs_.store(ms); }
    const CamList* camList() const { return camList_.get(); }

    // What the part was built with.
    const CameraContext& camera() const { return camera_; }

private:
    struct PullWorker;

    bool BuildCamList(void* data);
    bool ReadMonitorByCam(void* data);
    bool SwitchMonitorByCam(void* data);
    bool FillModelName(void* data);
    static void RecordStatusThread(const std::shared_ptr<PullWorker>& worker);
    // Signals the worker, waits for its end and lets it go; under threadLock_.
    void StopWorker();

    const CameraContext camera_;
    std::atomic<IPCamCallback*> bridge_;  // cleared first when the part goes
    std::unique_ptr<CamList> camList_;
    std::unique_ptr<CamListItem[]> camItems_;
    mutable Mutex threadLock_;
    std::shared_ptr<PullWorker> worker_;  // null until started
    std::atomic<uint32_t> periodMs_{kRecordStatusPeriodMs};
};

}  // namespace korb
