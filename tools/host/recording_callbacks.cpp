#include "recording_callbacks.h"

#include <chrono>
#include <cstring>

namespace korb::host {
namespace {

template <class Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeout_ms,
               Predicate ready) {
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

void RecordingConnectCallback::ConnectCallback(int32_t status, int32_t reason,
                                               IDURerIObject* object, CamInfo* cam_info) {
    ConnectCall call;
    call.status = status;
    call.reason = reason;
    call.object = object;
    call.thread = std::this_thread::get_id();
    if (cam_info != nullptr) {
        // The record lives on the plug-in's stack only during this call.
        call.hasCamInfo = true;
        std::memcpy(&call.camInfo, cam_info, sizeof(CamInfo));
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(call);
    }
    cv_.notify_all();
}

std::vector<ConnectCall> RecordingConnectCallback::Calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
}

size_t RecordingConnectCallback::Count() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_.size();
}

bool RecordingConnectCallback::WaitForCalls(size_t count, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return WaitUntil(cv_, lock, timeout_ms, [&] { return calls_.size() >= count; });
}

void RecordingConnectCallback::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    calls_.clear();
}

void RecordingObjectCallback::SetInspector(Inspector inspector) {
    std::lock_guard<std::mutex> lock(m_);
    inspector_ = std::move(inspector);
}

void RecordingObjectCallback::Record(ObjectCall call) {
    call.thread = std::this_thread::get_id();
    Inspector inspector;
    {
        std::lock_guard<std::mutex> lock(m_);
        inspector = inspector_;
    }
    if (inspector) {
        inspector(call);
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(std::move(call));
    }
    cv_.notify_all();
}

#define KORB_RECORD_SLOT(method, slot_value)                             \
    void RecordingObjectCallback::method(void* record, uint32_t value) { \
        ObjectCall call;                                                 \
        call.slot = slot_value;                                          \
        call.data = record;                                              \
        call.value = value;                                              \
        Record(std::move(call));                                         \
    }

KORB_RECORD_SLOT(CameraInfoCallback, ObjectSlot::kCameraInfo)
KORB_RECORD_SLOT(AccessPermissionCallback, ObjectSlot::kAccessPermission)
KORB_RECORD_SLOT(VideoRawCallback, ObjectSlot::kVideoRaw)
KORB_RECORD_SLOT(VideoBmpCallback, ObjectSlot::kVideoBmp)
KORB_RECORD_SLOT(GetVideoInfoCallback, ObjectSlot::kGetVideoInfo)
KORB_RECORD_SLOT(AudioRawCallback, ObjectSlot::kAudioRaw)
KORB_RECORD_SLOT(AudioStreamCallback, ObjectSlot::kAudioStream)
KORB_RECORD_SLOT(GetAudioInfoCallback, ObjectSlot::kGetAudioInfo)
#undef KORB_RECORD_SLOT

void RecordingObjectCallback::EventCallback(HostEventRecord* event, uint32_t value) {
    ObjectCall call;
    call.slot = ObjectSlot::kEvent;
    call.data = event;
    call.value = value;
    if (event != nullptr) {
        call.hasEvent = true;
        call.event = *event;
        if (event->data != nullptr && event->dataLength > 0) {
            const auto* bytes = static_cast<const uint8_t*>(event->data);
            call.eventData.assign(bytes, bytes + event->dataLength);
        }
    }
    Record(std::move(call));
}

void RecordingObjectCallback::Extend(int32_t type, void* data, uint32_t value) {
    ObjectCall call;
    call.slot = ObjectSlot::kExtend;
    call.type = type;
    call.data = data;
    call.value = value;
    Record(std::move(call));
}

std::vector<ObjectCall> RecordingObjectCallback::Calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
}

std::vector<ObjectCall> RecordingObjectCallback::Calls(ObjectSlot slot) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<ObjectCall> out;
    for (const ObjectCall& c : calls_) {
        if (c.slot == slot) {
            out.push_back(c);
        }
    }
    return out;
}

size_t RecordingObjectCallback::CountLocked(ObjectSlot slot) const {
    size_t n = 0;
    for (const ObjectCall& c : calls_) {
        n += c.slot == slot ? 1 : 0;
    }
    return n;
}

size_t RecordingObjectCallback::CountEventsLocked(uint32_t event_type) const {
    size_t n = 0;
    for (const ObjectCall& c : calls_) {
        n += c.hasEvent && c.event.eventType == event_type ? 1 : 0;
    }
    return n;
}

size_t RecordingObjectCallback::Count(ObjectSlot slot) const {
    std::lock_guard<std::mutex> lock(m_);
    return CountLocked(slot);
}

size_t RecordingObjectCallback::CountEvents(uint32_t event_type) const {
    std::lock_guard<std::mutex> lock(m_);
    return CountEventsLocked(event_type);
}

bool RecordingObjectCallback::WaitForCalls(ObjectSlot slot, size_t count,
                                           uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return WaitUntil(cv_, lock, timeout_ms, [&] { return CountLocked(slot) >= count; });
}

bool RecordingObjectCallback::WaitForEvents(uint32_t event_type, size_t count,
                                            uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return WaitUntil(cv_, lock, timeout_ms, [&] { return CountEventsLocked(event_type) >= count; });
}

void RecordingObjectCallback::Clear() {
    std::lock_guard<std::mutex> lock(m_);
    calls_.clear();
}

}  // namespace korb::host
