// The stream's metadata documents as the RTSP client library hands them to
// the callback bridge: the raw payload event (a copy into the bridge's
// buffer) and the motion search with its time scan. A motion event that
// reaches the host is whole and says what the document says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/device_record.h"
#include "fuzz_check.h"
#include "host_api/durer_interfaces.h"
#include "platform/local_time.h"
#include "stream/ipcam_callback.h"
#include "stream/meta_event.h"
#include "stream/payload_event.h"
#include "stream/rtsp_client_api.h"

namespace {

const uint8_t* g_document = nullptr;
size_t g_document_size = 0;

class CheckingHost final : public korb::CDURerIObjectCallback {
public:
    void CameraInfoCallback(void*, uint32_t) override {}
    void AccessPermissionCallback(void*, uint32_t) override {}
    void VideoRawCallback(void*, uint32_t) override {}
    void VideoBmpCallback(void*, uint32_t) override {}
    void GetVideoInfoCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override {}
    void AudioStreamCallback(void*, uint32_t) override {}
    void GetAudioInfoCallback(void*, uint32_t) override {}
    void Extend(int32_t, void*, uint32_t) override {}

    void EventCallback(korb::HostEventRecord* event, uint32_t) override {
        FUZZ_CHECK(event != nullptr, "an event record");
        if (event->eventType == korb::kEventRawPayload) {
            CheckPayload(*event);
        } else if (event->eventType == korb::kEventMotion) {
            CheckMotion(*event);
        }
    }

    int motion_events = 0;

private:
    static void CheckPayload(const korb::HostEventRecord& event) {
        FUZZ_CHECK(event.dataLength == g_document_size + sizeof(korb::PayloadEventHeader),
                   "the payload event holds the header and the whole payload");
        const auto* bytes = static_cast<const uint8_t*>(event.data);
        const auto* header = static_cast<const korb::PayloadEventHeader*>(event.data);
        FUZZ_CHECK(std::memcmp(header->magic, "DrEx", 4) == 0, "payload magic");
        FUZZ_CHECK(header->payloadLength == g_document_size, "payload length");
        FUZZ_CHECK(
            std::memcmp(bytes + sizeof(korb::PayloadEventHeader), g_document, g_document_size) == 0,
            "the payload is copied byte for byte");
    }

    void CheckMotion(const korb::HostEventRecord& event) {
        ++motion_events;
        FUZZ_CHECK(event.dataLength == sizeof(korb::MetaEventRecord), "motion data length");
        const auto* record = static_cast<const korb::MetaEventRecord*>(event.data);
        FUZZ_CHECK(std::memcmp(record->magic, "DrEx", 4) == 0, "motion magic");
        FUZZ_CHECK(record->length == 36 && record->eventType == korb::kEventMotion,
                   "motion record head");
        FUZZ_CHECK(record->motion == 0 || record->motion == 1, "motion state");
        FUZZ_CHECK(record->time.time >= 0, "event time");
        const korb::HostSystemTime& d = event.time;
        FUZZ_CHECK(korb::UtcToEpochSeconds(d.wYear, d.wMonth, d.wDay, d.wHour, d.wMinute,
                                           d.wSecond) == record->time.time,
                   "the event date and the event time are one instant");
    }
};

CheckingHost g_host;

korb::IPCamCallback& Bridge() {
    static korb::DeviceRecord record;
    static korb::IPCamCallback bridge(&record.login, nullptr, &record.camInfo);
    static bool registered = [] {
        bridge.Extend(korb::kExtendRegisterHostCallback, &g_host, 0);
        return true;
    }();
    (void)registered;
    return bridge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    korb::IPCamCallback& bridge = Bridge();
    g_document = data;
    g_document_size = size;
    korb::RtspExtendData extend{korb::kRtspPayloadKindRaw, data, static_cast<uint32_t>(size)};
    g_host.motion_events = 0;
    bridge.Extend(korb::kRtspExtendMetadata, &extend, 0);

    korb::MetaEventInfo info;
    const bool parsed =
        size > 0 &&
        korb::ParseMetaEvent(std::string(reinterpret_cast<const char*>(data), size), &info);
    FUZZ_CHECK(g_host.motion_events == (parsed ? 1 : 0),
               "a motion event exactly when the document parses");
    return 0;
}
