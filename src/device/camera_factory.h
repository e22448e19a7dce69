#pragma once
// How the device manager gets the camera object of a new login: the facade
// injects a factory, so the manager never builds (or knows) the camera parts.
#include <cstdint>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"

namespace korb {

class DeviceCaches;
struct DeviceRecord;

class CameraFactory {
public:
    // The camera object of a new index, or null. Called by AddDevice with the
    // table lock held; nothing may contact the recorder.
    virtual IDURerIObject* CreateCamera(const LoginInfo* login, int32_t index, DeviceRecord* record,
                                        DeviceCaches* caches) = 0;
    // Destroys an object this factory created.
    virtual void DestroyCamera(IDURerIObject* camera) = 0;

protected:
    ~CameraFactory() = default;
};

}  // namespace korb
