/*
 * Keeps two tables keyed by login index: records, which stay until the manager ends, and cameras,
 * which can be removed earlier. A login copies the host's data into a new record, proves that the
 * recorder accepts a TCP connection, and only then takes the table lock to pick an index, build
 * the camera and store both. Cameras point into the records and the shared caches, so they have to
 * be destroyed first. Lookups, additions and removals take tableLock_ and give up when the wait
 * for it runs out.
 */
#include "device/device_manager.h"

#include <cstring>
#include <limits>
#include <vector>

#include "device/login_text.h"
#include "http/exchange_budget.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"
#include "platform/net.h"
#include "platform/text.h"

namespace korb {

DeviceManager::DeviceManager(CameraFactory* factory, uint32_t lock_wait_ms)
    : lockWaitMs_(lock_wait_ms), factory_(factory), caches_(lock_wait_ms) {}

DeviceManager::~DeviceManager() {
    // Camera objects first: their parts point into the records and caches.
    objects_.clear();
    records_.clear();
}

// The factory is borrowed, not owned, and is called again here, so it must outlive each camera
// handle.
void DeviceManager::CameraDeleter::operator()(IDURerIObject* camera) const {
    if (factory != nullptr && camera != nullptr) {
        factory->DestroyCamera(camera);
    }
}

int32_t DeviceManager::AddDevice(const LoginInfo* login) {
    if (login == nullptr) {
        return -1;
    }
    const std::string address = LoginAddress(*login);
    auto record = std::make_unique<DeviceRecord>();
    // A cut address could name another recorder.
    if (address.size() >= sizeof(record->address)) {
        DebugPrint(L"[DX-KORB] AddDevice: address of %d characters refused, at most %d fit\n",
                   static_cast<int>(address.size()), static_cast<int>(sizeof(record->address) - 1));
        return -1;
    }
    record->login = *login;
    CopyTerminated(record->address, address.c_str());
    CopyTerminatedMax(record->userName, sizeof(record->userName), login->userName,
                      sizeof(login->userName) - 1);
    CopyTerminatedMax(record->password, sizeof(record->password), login->password,
                      sizeof(login->password) - 1);
    record->port = login->port;

    // Tested before the lock is taken, so a slow recorder does not hold up other users of the
    // table.
    if (!ConnectTest(login, nullptr)) {
        return -1;
    }

    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"AddDevice")) {
        return -1;
    }

    // Choosing the number and storing the record fall under one hold of the lock; otherwise two
    // logins could both see 4 as the largest and both take 5.
    const int32_t index = NextIndex();
    if (index < 0) {
        return -1;
    }
    record->index = index;
    if (login->ChannelName != nullptr && login->ChannelName[0] != '\0') {
        CopyTerminated(record->channelName, login->ChannelName);
        // The one "CH%d_%d" rule: a part that does not parse keeps 1 and 0.
        ScanChannelName(record->channelName, &record->channel, &record->stream);
    }
    // The host's text is the host's: it may be gone once DURerIConnect
    // returns, so the copies the camera keeps point at the record's own.
    record->login.ChannelName = record->channelName[0] != '\0' ? record->channelName : nullptr;

    // Moving the unique_ptr into the map leaves the record where it is, so this pointer stays good
    // for the camera.
    DeviceRecord* stored = record.get();
    if (factory_ != nullptr) {
        IDURerIObject* camera = factory_->CreateCamera(login, index, stored, &caches_);
        if (camera != nullptr) {
            objects_.emplace(index, CameraHandle(camera, CameraDeleter{factory_}));
        }
    }
    records_[index] = std::move(record);
    return index;
}

bool DeviceManager::ConnectTest(const LoginInfo* login, SocketErrorRecord* error) {
    if (login == nullptr) {
        return false;
    }
    std::vector<ResolvedAddress> addresses;
    int code = 0;
    bool connected = false;
    if (ResolveTcp(LoginAddress(*login), std::to_string(login->port), AddressFamily::kAny,
                   &addresses, &code)) {
        // Addresses in the resolver's order; the first that connects wins.
        for (const ResolvedAddress& address : addresses) {
            TcpSocket socket;
            if (!socket.Open(address.family)) {
                code = LastSocketError();
                continue;
            }
            // Within a login, no longer than what is left of its bound.
            if (!socket.Connect(address, LoginTimeLeftMs(0))) {
                code = LastSocketError();
                continue;
            }
            socket.ShutdownBoth();
            socket.Close();
            connected = true;
            break;
        }
    }
    // An earlier address may have failed before one connected, so its leftover code must not reach
    // the caller.
    if (connected) {
        code = 0;
    }
    if (error != nullptr) {
        error->error = code;
    }
    if (!connected) {
        DebugPrint(L"[DX-KORB] ConnectTest Failed: %d.\n", code);
    }
    return connected;
}

// AddDevice calls this with tableLock_ already held, so the lock must let its owning thread take
// it again.
int32_t DeviceManager::NextIndex() {
    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"NextIndex")) {
        return -1;
    }
    if (records_.empty()) {
        return 0;
    }
    // The map is ordered by key, so its last entry has the largest index: with records 0, 1 and 2
    // the next is 3, even if camera 1 was removed.
    const int32_t largest = records_.rbegin()->first;
    if (largest == std::numeric_limits<int32_t>::max()) {
        DebugPrint(L"[DX-KORB] NextIndex: no index left\n");
        return -1;
    }
    return largest + 1;
}

DeviceRecord* DeviceManager::GetDeviceRecord(int32_t index) {
    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"GetDeviceRecord")) {
        return nullptr;
    }
    auto it = records_.find(index);
    return it != records_.end() ? it->second.get() : nullptr;
}

// The pointer outlasts the lock, but only until RemoveDevice or the manager's end destroys the
// camera.
IDURerIObject* DeviceManager::GetDeviceObject(int32_t index) {
    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"GetDeviceObject")) {
        return nullptr;
    }
    auto it = objects_.find(index);
    return it != objects_.end() ? it->second.get() : nullptr;
}

void DeviceManager::RemoveDevice(int32_t index) {
    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"RemoveDevice")) {
        return;
    }
    objects_.erase(index);
}

}  // namespace korb
