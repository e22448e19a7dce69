#pragma once
// A camera factory for device-manager tests: every camera it builds records
// what the manager handed over, and the factory counts what it destroys.
#include <cstdint>
#include <mutex>

#include "device/camera_factory.h"
#include "device/device_record.h"

namespace korb::testing {

class FakeCamera final : public IDURerIObject {
public:
    void Destroy(uint32_t) override {}
    bool SetCallback(CDURerIObjectCallback*) override { return false; }

    LoginInfo login{};  // a copy of the login the manager passed
    int32_t index = -1;
    DeviceRecord* record = nullptr;
    DeviceCaches* caches = nullptr;
};

class FakeCameraFactory final : public CameraFactory {
public:
    IDURerIObject* CreateCamera(const LoginInfo* login, int32_t index, DeviceRecord* record,
                                DeviceCaches* caches) override {
        std::lock_guard<std::mutex> lock(m_);
        ++created;
        if (refuse) {
            return nullptr;
        }
        auto* camera = new FakeCamera();
        camera->login = *login;
        camera->index = index;
        camera->record = record;
        camera->caches = caches;
        return camera;
    }
    void DestroyCamera(IDURerIObject* camera) override {
        std::lock_guard<std::mutex> lock(m_);
        ++destroyed;
        delete static_cast<FakeCamera*>(camera);
    }

    bool refuse = false;  // true: CreateCamera answers null
    int created = 0;
    int destroyed = 0;

private:
    std::mutex m_;
};

}  // namespace korb::testing
