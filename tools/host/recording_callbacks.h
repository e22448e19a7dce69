#pragma once
// Host callback objects that record every call the plug-in makes, for tests
// and the command-line host. Thread-safe: the plug-in calls the object
// callback from the library's and its own worker threads. Every wait has a
// bound.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"

namespace korb::host {

struct ConnectCall {
    int32_t status = 0;
    int32_t reason = 0;
    IDURerIObject* object = nullptr;
    bool hasCamInfo = false;  // camInfo is a copy taken during the call
    CamInfo camInfo = {};
    std::thread::id thread;
};

class RecordingConnectCallback final : public CDURerIConnectCallback {
public:
    void ConnectCallback(int32_t status, int32_t reason, IDURerIObject* object,
                         CamInfo* cam_info) override;

    std::vector<ConnectCall> Calls() const;
    size_t Count() const;
    // True when at least count calls have arrived within the time-out.
    bool WaitForCalls(size_t count, uint32_t timeout_ms) const;
    void Clear();

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<ConnectCall> calls_;
};

// Slots of CDURerIObjectCallback.
enum class ObjectSlot : int {
    kCameraInfo = 0,
    kAccessPermission = 1,
    kVideoRaw = 2,
    kVideoBmp = 3,
    kGetVideoInfo = 4,
    kAudioRaw = 5,
    kAudioStream = 6,
    kGetAudioInfo = 7,
    kEvent = 8,
    kExtend = 9,
};

struct ObjectCall {
    ObjectSlot slot = ObjectSlot::kCameraInfo;
    int32_t type = 0;      // Extend only: the type number
    void* data = nullptr;  // the record pointer as passed; valid only during the call
    uint32_t value = 0;
    bool hasEvent = false;  // EventCallback with a record: copies of it and its data
    HostEventRecord event = {};
    std::vector<uint8_t> eventData;
    std::thread::id thread;
};

class RecordingObjectCallback final : public CDURerIObjectCallback {
public:
    // Runs on the calling thread for every call, while the records it points
    // to are still valid (to copy a frame, for instance).
    using Inspector = std::function<void(const ObjectCall&)>;
    void SetInspector(Inspector inspector);

    void CameraInfoCallback(void* record, uint32_t value) override;
    void AccessPermissionCallback(void* record, uint32_t value) override;
    void VideoRawCallback(void* frame, uint32_t value) override;
    void VideoBmpCallback(void* picture, uint32_t value) override;
    void GetVideoInfoCallback(void* info, uint32_t value) override;
    void AudioRawCallback(void* audio, uint32_t value) override;
    void AudioStreamCallback(void* audio, uint32_t value) override;
    void GetAudioInfoCallback(void* info, uint32_t value) override;
    void EventCallback(HostEventRecord* event, uint32_t value) override;
    void Extend(int32_t type, void* data, uint32_t value) override;

    std::vector<ObjectCall> Calls() const;
    std::vector<ObjectCall> Calls(ObjectSlot slot) const;
    size_t Count(ObjectSlot slot) const;
    // EventCallback calls whose record carries this event type.
    size_t CountEvents(uint32_t event_type) const;
    bool WaitForCalls(ObjectSlot slot, size_t count, uint32_t timeout_ms) const;
    bool WaitForEvents(uint32_t event_type, size_t count, uint32_t timeout_ms) const;
    void Clear();

private:
    void Record(ObjectCall call);
    size_t CountLocked(ObjectSlot slot) const;
    size_t CountEventsLocked(uint32_t event_type) const;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<ObjectCall> calls_;
    Inspector inspector_;
};

}  // namespace korb::host
