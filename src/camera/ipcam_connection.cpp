#include "camera/ipcam_connection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "camera/host_record_access.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/login_text.h"
#include "host_api/host_commands.h"
#include "lapi/lapi_request.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "stream/ipcam_callback.h"

namespace korb {
namespace {

constexpr int32_t kCommandGetRecordSchedule = 439;
constexpr int32_t kCommandSetRecordSchedule = 440;
constexpr uint32_t kModelFlags = 0xF0000000u;
constexpr uint32_t kPartLockWaitMs = 600000;
// Channels whose index (channel - 1, unsigned) is above this get no report.
constexpr uint32_t kMaxReportedChannelIndex = 10000;
// Give the new thread a moment to make its first round.
constexpr uint32_t kPullStartPauseMs = 50;

}  // namespace

// What the record-status thread shares with its connection. The thread keeps
// its own reference, so a thread that outlives a bounded wait still finds
// its state; it reaches the bridge only under bridgeLock and only while stop
// is not set, so once the connection has set stop (or cleared the bridge)
// under that lock no further event goes out.
struct IPCamConnection::PullWorker {
    Event stop{true, false};
    Mutex bridgeLock;
    IPCamCallback* bridge = nullptr;
    DeviceRecord record;  // private copy, taken at the start
    DeviceCaches* caches = nullptr;
    uint32_t periodMs = kRecordStatusPeriodMs;
    Thread thread;
};

IPCamConnection::IPCamConnection(const CameraContext& camera)
    : camera_(camera), bridge_(camera.bridge) {}

IPCamConnection::~IPCamConnection() {
    bridge_.store(nullptr);
    MutexLock lock(threadLock_, kPartLockWaitMs);
    if (worker_) {
        MutexLock bridge_lock(worker_->bridgeLock, kPartLockWaitMs);
        worker_->bridge = nullptr;
    }
    // Without the thread lock (it timed out) the worker is still stopped:
    // nothing else can start one while the camera goes.
    StopWorker();
}

void IPCamConnection::Destroy(uint32_t flags) {
    DebugPrint(
        L"[DX-KORB] IPCamConnection::Destroy(%u) ignored: the camera object owns its "
        L"parts\n",
        flags);
}

bool IPCamConnection::GetAccessPermission(HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IPCamConnection GetAccessPermission\n");
    return false;
}

bool IPCamConnection::Extend(int32_t command, void* data, void* /*extra*/) {
    const int32_t index = camera_.record != nullptr ? camera_.record->index : -1;
    switch (command) {
        case IPCAM_GET_KORB_CAM_INFO:
            DebugPrint(L"[DX-KORB] IPCAM_GET_KORB_CAM_INFO\n");
            return BuildCamList(data);
        case IPCAM_RELEASE_KORB_CAM_INFO:
            // The list stays the connection's; the host only says it is done.
            DebugPrint(L"[DX-KORB] IPCAM_RELEASE_KORB_CAM_INFO\n");
            return true;
        case IPCAM_GET_KORB_CAM_INFO_389:
            DebugPrint(L"[DX-KORB] IPCAM_GET_KORB_CAM_INFO\n");
            return false;
        case IPCAM_GET_MONITOR_BY_CAM:
            DebugPrint(L"[DX-KORB] IPCamConnection: IPCAM_GET_MONITOR_BY_CAM index=%d\n", index);
            return ReadMonitorByCam(data);
        case IPCAM_SET_MONITOR_BY_CAM:
            DebugPrint(L"[DX-KORB] IPCamConnection: IPCAM_SET_MONITOR_BY_CAM index=%d\n", index);
            return SwitchMonitorByCam(data);
        case IPCAM_GET_DEVICE_MODELNAME:
            DebugPrint(L"[DX-KORB] IPCamConnection: IPCAM_GET_DEVICE_MODELNAME index=%d\n", index);
            return FillModelName(data);
        case CMD_VS_ENABLE_ONVIF_EVENT2: {
            DebugPrint(L"[DX-KORB] IPCamConnection: CMD_VS_ENABLE_ONVIF_EVENT2 index=%d\n", index);
            if (data == nullptr) {
                return false;
            }
            if (LoadHostWord(data, kEventSwitchOffset) != 0) {
                const bool started = CreatePullThread();
                DebugPrint(
                    L"[DX-KORB] IPCamConnection: CMD_VS_ENABLE_ONVIF_EVENT2 CreatePullThread "
                    L"index=%d\n",
                    index);
                return started;
            }
            DeletePullThread();
            DebugPrint(
                L"[DX-KORB] IPCamConnection: CMD_VS_ENABLE_ONVIF_EVENT2 DeletePullThread "
                L"index=%d\n",
                index);
            return true;
        }
        case IPCAM_CONNECTION_407:
            return false;
        case IPCAM_GET_CALLBACK_BRIDGE:
            if (data == nullptr) {
                return false;
            }
            StoreHostPointer(data, bridge_.load());
            return true;
        default: {
            const std::string address =
                camera_.login != nullptr ? LoginAddress(*camera_.login) : std::string();
            DebugPrint(L"[DX-KORB] IPCamConnection::Extend CMD=%d incomplete in %S, index=%d",
                       command, address.c_str(), index);
            return false;
        }
    }
}

bool IPCamConnection::BuildCamList(void* data) {
    if (data == nullptr || camera_.login == nullptr || camera_.record == nullptr) {
        return false;
    }
    if (!camList_) {
        camList_ = std::make_unique<CamList>();
    }
    int32_t status_code = 0;
    const ChannelList list = camera_.caches->LoginCheck(camera_.login, &status_code);
    if (list == nullptr) {
        return false;
    }
    const uint32_t reported = static_cast<uint32_t>(std::max(list->Nums, 0));
    const uint32_t count = std::min(reported, kMaxCamListItems);
    if (count < reported) {
        DebugPrint(
            L"[DX-KORB] IPCAM_GET_KORB_CAM_INFO: the recorder counts %u channels; %u listed\n",
            reported, count);
    }
    // A count the process cannot hold is refused rather than thrown.
    std::unique_ptr<CamListItem[]> items(new (std::nothrow) CamListItem[count]());
    if (!items && count != 0) {
        DebugPrint(L"[DX-KORB] IPCAM_GET_KORB_CAM_INFO: no memory for %u cameras\n", count);
        return false;
    }
    const size_t entries = std::min<size_t>(count, kChannelDetailCapacity);
    for (size_t i = 0; i < entries; ++i) {
        const ChannelDetailEntry& entry = list->DetailInfos[i];
        if (entry.Status != 1) {
            continue;
        }
        CamListItem& item = items[i];
        item.index = static_cast<uint32_t>(i);
        item.one4 = 1;
        item.local = entry.DeviceType == 1 ? 1 : 0;
        item.one12 = 1;
        const AudioCapsEntry* caps = nullptr;
        item.hasAudio =
            camera_.caches->GetAudioCaps(&caps, &camera_.record->login, static_cast<int32_t>(i) + 1)
                ? 1
                : 0;
        CopyTerminated(item.name, Utf8ToAnsi(FieldText(entry.Name)).c_str());
    }
    camItems_ = std::move(items);
    camList_->count = count;
    camList_->items = camItems_.get();
    StoreHostPointer(data, camList_.get());
    return true;
}

bool IPCamConnection::ReadMonitorByCam(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    LapiRequest request;
    SetLoginInfo(&request, &camera_.record->login);
    request.SetCommand(kCommandGetRecordSchedule, camera_.record->channel, 0);
    if (!ExecuteLapi(&request)) {
        return false;
    }
    const auto* result = request.ResultAs<GetRecordScheduleResult>();
    if (result == nullptr) {
        return false;
    }
    StoreHostWord(data, kMonitorEnabledOffset, static_cast<uint32_t>(result->Schedule.Enabled));
    return true;
}

bool IPCamConnection::SwitchMonitorByCam(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    LapiRequest read;
    SetLoginInfo(&read, &camera_.record->login);
    read.SetCommand(kCommandGetRecordSchedule, camera_.record->channel, 0);
    if (!ExecuteLapi(&read)) {
        return false;
    }
    const auto* result = read.ResultAs<GetRecordScheduleResult>();
    if (result == nullptr) {
        return false;
    }
    RecordSchedule schedule = result->Schedule;
    const uint32_t wanted = LoadHostWord(data, kMonitorSwitchOffset);
    if (wanted == 1) {
        schedule.Enabled = 1;
    } else if (wanted == 2) {
        schedule.Enabled = 0;
    }
    LapiRequest write;
    SetLoginInfo(&write, &camera_.record->login);
    write.SetCommand(kCommandSetRecordSchedule, camera_.record->channel,
                     reinterpret_cast<uintptr_t>(&schedule));
    return ExecuteLapi(&write);
}

bool IPCamConnection::FillModelName(void* data) {
    if (data == nullptr || camera_.record == nullptr) {
        return false;
    }
    StoreHostWord(data, kModelChannelOffset, static_cast<uint32_t>(camera_.record->channel));
    const DeviceInfoEntry* device = nullptr;
    if (!camera_.caches->GetDeviceInfo(&device, &camera_.record->login)) {
        return false;
    }
    // Up to 64 bytes, zero-padded when shorter and unterminated when not.
    uint8_t* text = static_cast<uint8_t*>(data) + kModelTextOffset;
    const size_t length = strnlen(device->system.DeviceModel, kModelTextSize);
    std::memset(text, 0, kModelTextSize);
    std::memcpy(text, device->system.DeviceModel, length);
    StoreHostWord(data, kModelFlagsOffset, kModelFlags);
    return true;
}

bool IPCamConnection::CreatePullThread() {
    MutexLock lock(threadLock_, kPartLockWaitMs);
    if (!lock.ok()) {
        DebugPrint(L"[DX-KORB] CreatePullThread Failed.\n");
        return false;
    }
    if (worker_ && !worker_->thread.Finished()) {
        DebugPrint(L"[DX-KORB] CreatePullThread Failed: Thread Already Running.\n");
        return true;
    }
    // A thread that ended (the recorder stopped answering) makes way for a
    // new one instead of blocking every later start.
    worker_.reset();

    auto worker = std::make_shared<PullWorker>();
    worker->bridge = bridge_.load();
    if (camera_.record != nullptr) {
        worker->record = *camera_.record;
    }
    worker->caches = camera_.caches;
    worker->periodMs = periodMs_.load();
    const bool started = worker->thread.Start([worker]() mutable {
        RecordStatusThread(worker);
        worker.reset();  // the last reference may be this one: the state then ends here
    });
    if (!started) {
        DebugPrint(L"[DX-KORB] CreatePullThread Failed.\n");
        return false;
    }
    worker_ = std::move(worker);
    DebugPrint(L"[DX-KORB] CreatePullThread Sucessed.\n");
    SleepMs(kPullStartPauseMs);
    return true;
}

bool IPCamConnection::DeletePullThread() {
    MutexLock lock(threadLock_, kPartLockWaitMs);
    StopWorker();
    return true;
}

bool IPCamConnection::PullThreadRunning() const {
    MutexLock lock(threadLock_, kPartLockWaitMs);
    return worker_ && !worker_->thread.Finished();
}

void IPCamConnection::StopWorker() {
    if (!worker_) {
        return;
    }
    {
        // Taken so that an event being delivered right now completes first.
        MutexLock bridge_lock(worker_->bridgeLock, kPartLockWaitMs);
        worker_->stop.Set();
    }
    if (!worker_->thread.Join(kRecordStatusStopWaitMs)) {
        DebugPrint(L"[DX-KORB] RecordStatusThread did not end within %u ms\n",
                   kRecordStatusStopWaitMs);
    }
    worker_.reset();
}

void IPCamConnection::RecordStatusThread(const std::shared_ptr<PullWorker>& worker) {
    const DeviceRecord& copy = worker->record;
    try {
        for (;;) {
            RecStatusInfo status{};
            if (worker->caches == nullptr ||
                !worker->caches->UpdateRecStatusInfo(&status, &copy.login, copy.channelName)) {
                return;  // the recorder did not answer: the report ends
            }
            HostEventRecord event{};
            const uint32_t channel_index = static_cast<uint32_t>(copy.channel) - 1u;
            event.channelIndex = static_cast<int32_t>(channel_index);
            event.eventType = kEventRecordStatus;
            event.data = &status;
            event.dataLength = sizeof(status);
            {
                MutexLock bridge_lock(worker->bridgeLock, kPartLockWaitMs);
                if (!bridge_lock.ok() || worker->stop.IsSet()) {
                    return;
                }
                if (worker->bridge != nullptr) {
                    if (channel_index > kMaxReportedChannelIndex) {
                        return;
                    }
                    try {
                        worker->bridge->EventCallback(&event, 0);
                    } catch (...) {
                        return;
                    }
                }
            }
            if (worker->stop.Wait(worker->periodMs)) {
                return;
            }
        }
    } catch (...) {
        DebugPrint(L"[DX-KORB] RecordStatusThread Exit, catched IP=%S, Cam=%d\n", copy.address,
                   copy.channel);
    }
}

}  // namespace korb
