/*
 * Opens and closes one camera's live stream through the RTSP client library and turns on its
 * picture decoding. GetStream and GetRawData both take the stream lock, then reach Start or Stop
 * through StartOrStop. Start takes the URL from the host's record or asks the recorder for it, and
 * sets two library controls before it starts the stream. The running_ flag carries the state
 * between calls: it makes a repeated start fail and decides whether GetRawData has to open the
 * stream first.
 */
#include "camera/ipcam_video.h"

#include <cstring>

#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/login_text.h"
#include "device/mac_text.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "stream/ipcam_callback.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

constexpr int32_t kCommandGetLiveStreamURL = 415;
// Ten minutes. A caller that still has no lock by then gives up and returns false.
constexpr uint32_t kPartLockWaitMs = 600000;
// The fixed values the library's Start takes.
constexpr uint32_t kStartOne = 1;
constexpr uint32_t kStartFifteen = 15;

// The URL text of the host's stream record, empty without a record.
std::string StreamRecordUrl(const void* stream_record) {
    if (stream_record == nullptr) {
        return std::string();
    }
    // The length passed is 127, one less than the 128-byte buffer in Start, which leaves room for
    // the terminator.
    const char* text = static_cast<const char*>(stream_record) + kStreamRecordUrlOffset;
    return FieldText(text, kStreamUrlSize - 1);
}

}  // namespace

// The context is copied into a const member, so its pointers stay the same for the life of this
// object and what they point to must outlive it.
IPCamVideo::IPCamVideo(const CameraContext& camera) : camera_(camera) {}

IPCamVideo::~IPCamVideo() = default;

void IPCamVideo::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamVideo::Destroy(%u) ignored: the camera object owns its parts\n",
               flags);
}

// Uses a different lock from the stream calls, so a slow command does not hold up a start or stop.
bool IPCamVideo::Extend(int32_t command, void* data, void* extra) {
    MutexLock lock(commandLock_, kPartLockWaitMs);
    if (!lock.ok()) {
        return false;
    }
    return RunExtendCommand(command, data, extra);
}

bool IPCamVideo::GetStream(bool enable, int32_t index, void* stream_record) {
    MutexLock lock(streamLock_, kPartLockWaitMs);
    if (!lock.ok()) {
        return false;
    }
    const std::string address =
        camera_.login != nullptr ? LoginAddress(*camera_.login) : std::string();
    const int32_t port = camera_.login != nullptr ? camera_.login->port : 0;
    DebugPrint(L"[DX-KORB] GetStream ip=%S:%d index=%d Enable(%d) \n", address.c_str(), port, index,
               enable ? 1 : 0);
    if (camera_.library == nullptr) {
        DebugPrint(L"[DX-KORB] GetStream failed : %s\n", L"RTSP failed");
        return false;
    }
    // Only a second start is refused; a stop while nothing runs goes on to Stop, which answers
    // true.
    if (running_ && enable) {
        DebugPrint(L"[DX-KORB] GetStream twice\n");
        return false;
    }
    if (camera_.record == nullptr) {
        return false;
    }
    // A stop for another channel does not concern this camera.
    if (!enable && static_cast<int64_t>(index) + 1 != camera_.record->channel) {
        return true;
    }
    const bool ok = StartOrStop(enable, camera_.record, stream_record);
    if (ok) {
        running_ = enable;
    }
    DebugPrint(L"[DX-KORB] GetStream RTSP_Start ip=%S:%d dev=%d Enable(%d) res=%s\n",
               address.c_str(), port, camera_.record->channel, enable ? 1 : 0,
               ok ? L"Pass" : L"Failed");
    return ok;
}

bool IPCamVideo::GetRawData(bool enable, int32_t index, void* stream_record) {
    MutexLock lock(streamLock_, kPartLockWaitMs);
    if (!lock.ok() || camera_.library == nullptr || camera_.record == nullptr) {
        return false;
    }
    if (!enable) {
        if (!running_) {
            return true;
        }
        DebugPrint(L"[DX-KORB] RTSP_Decode Disable\n");
        // Widened to 64 bits so that adding 1 to the largest index cannot overflow. Index 2
        // matches channel 3.
        if (static_cast<int64_t>(index) + 1 != camera_.record->channel) {
            return true;
        }
        // Stop never reads the stream record, so null is enough here.
        return StartOrStop(false, camera_.record, nullptr);
    }
    if (!running_) {
        // The host hears true whether or not the stream came up.
        if (StartOrStop(true, camera_.record, stream_record)) {
            camera_.library->EnableDecode();
        }
        return true;
    }
    DebugPrint(L"[DX-KORB] RTSP_Decode Enable\n");
    // With the stream already up, the host gets the library's own answer, and stream_record is not
    // used.
    return camera_.library->EnableDecode();
}

// Callers hold the stream lock and have checked that the record is not null; Start and Stop read
// it without a check.
bool IPCamVideo::StartOrStop(bool enable, const DeviceRecord* record, const void* stream_record) {
    return enable ? Start(record, stream_record) : Stop(record);
}

bool IPCamVideo::Stop(const DeviceRecord* record) {
    DebugPrint(L"[DX-KORB] Stream stopping devIndex=%d stream=%d\n", record->channel,
               record->stream);
    if (camera_.library == nullptr) {
        DebugPrint(L"[DX-KORB] Stream stop: RTSP is NULL.\n");
    } else if (!running_) {
        DebugPrint(L"[DX-KORB] Stream stop: Stream not exist.\n");
    } else {
        if (camera_.library->Stop()) {
            DebugPrint(L"[DX-KORB] Stream stop sucess. devIndex=%d stream=%d\n", record->channel,
                       record->stream);
        } else {
            DebugPrint(L"[DX-KORB] Stream stop failed. devIndex=%d stream=%d\n", record->channel,
                       record->stream);
        }
        // Cleared even when the library reports a failed stop, so a later start is not refused as
        // a second one.
        running_ = false;
    }
    return true;
}

bool IPCamVideo::Start(const DeviceRecord* record, const void* stream_record) {
    if (camera_.library == nullptr) {
        return false;
    }
    std::string url = StreamRecordUrl(stream_record);
    if (url.empty()) {
        // The empty name makes the query use the record's own channel name.
        url = QueryLiveUrl(record, "");
    }
    PassRecorderMac(record);
    uint8_t option11 = 1;
    camera_.library->Control(kRtspControlOption11, &option11);

    char buffer[kStreamUrlSize] = {};
    CopyTerminated(buffer, url.c_str());
    // The decode flags are read at this moment, so a value set before the start takes effect with
    // it.
    const bool started =
        camera_.library->Start(buffer, record->userName, record->password, kStartOne,
                               decodeFlags_.load(), false, camera_.bridge, kStartFifteen);
    if (started) {
        running_ = true;
    }
    return started;
}

void IPCamVideo::PassRecorderMac(const DeviceRecord* record) {
    const DeviceInfoEntry* device = nullptr;
    // Without device information the MAC is left out and the start still goes ahead.
    if (!camera_.caches->GetDeviceInfo(&device, &record->login)) {
        return;
    }
    uint8_t mac[6] = {};
    ParseMacText(device->adapters.NetworkInterfaceList[0].MAC, mac);
    DebugPrintA("[DX-KORB] Parsed MAC: %02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
    camera_.library->Control(kRtspControlMac, mac);
}

// Works only on its arguments and locals, so Start and the stream profile command can call it
// under their different locks. Each failed step gives an empty string.
std::string IPCamVideo::QueryLiveUrl(const DeviceRecord* record, const char* channel_name) {
    if (record == nullptr) {
        return std::string();
    }
    LapiRequest request;
    SetLoginInfo(&request, &record->login);
    const bool given = channel_name != nullptr && channel_name[0] != '\0';
    request.SetChannelName(given ? channel_name : record->channelName);
    request.SetCommand(kCommandGetLiveStreamURL, 0, 0);
    if (!ExecuteLapi(&request)) {
        return std::string();
    }
    const auto* result = request.ResultAs<GetLiveStreamURLResult>();
    if (result == nullptr) {
        return std::string();
    }
    return FieldText(result->URL);
}

}  // namespace korb
