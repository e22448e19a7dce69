#pragma once
// What every part of one camera is built with. The camera object fills it
// once; none of the pointers is owned by a part.
#include <cstdint>

#include "host_api/host_records.h"

namespace korb {

class DeviceCaches;
class IPCamCallback;
class IRTSP_Client;
struct DeviceRecord;

struct CameraContext {
    int32_t index = -1;                // the camera index
    const LoginInfo* login = nullptr;  // the camera object's copy of the host's login
    IRTSP_Client* library = nullptr;   // the camera's library object; null when it is not loaded
    IPCamCallback* bridge = nullptr;   // the camera's callback bridge
    DeviceRecord* record = nullptr;    // the camera's record in the device manager
    DeviceCaches* caches = nullptr;    // the recorder answers the device manager caches
};

}  // namespace korb
