#include "device/device_manager.h"

#include <cstring>
#include <limits>
#include <vector>

#include "camera/ipcam_object.h"
#include "device/login_text.h"
#include "http/exchange_budget.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/net.h"
#include "platform/text.h"

namespace korb {
namespace {

constexpr int32_t kCommandGetChannelDetailInfos = 407;

bool SameCredentials(const LoginInfo& a, const LoginInfo& b) {
    return a.port == b.port && LoginUserName(a) == LoginUserName(b) &&
           LoginPassword(a) == LoginPassword(b);
}

}  // namespace

DeviceManager::DeviceManager(uint32_t lock_wait_ms)
    : lockWaitMs_(lock_wait_ms), ioLists_(std::make_unique<IOListsEntry>()) {}

DeviceManager::~DeviceManager() {
    // Camera objects first: their parts point into the records.
    objects_.clear();
    records_.clear();
    channelLists_.clear();
    deviceInfos_.clear();
    streamInfos_.clear();
    audioCaps_.clear();
    recStatus_.clear();
    streamLocks_.clear();
}

bool DeviceManager::Held(const MutexLock& lock, const wchar_t* operation) const {
    if (lock.ok()) {
        return true;
    }
    DebugPrint(L"[DX-KORB] %s: lock wait of %u ms ran out\n", operation, lockWaitMs_);
    return false;
}

const GetChannelDetailInfosResult* DeviceManager::LoginCheck(const LoginInfo* login,
                                                             int32_t* status_code) {
    if (login == nullptr) {
        return nullptr;
    }
    MutexLock lock(channelListLock_, lockWaitMs_);
    if (!Held(lock, L"LoginCheck")) {
        return nullptr;
    }

    const std::string address = LoginAddress(*login);
    auto it = channelLists_.find(address);
    // A cached list answers only the login that fetched it: other credentials
    // are checked with the recorder before they get a camera.
    if (it == channelLists_.end() || !SameCredentials(it->second->login, *login)) {
        if (!Login(login, status_code)) {
            return nullptr;
        }
        it = channelLists_.find(address);
        if (it == channelLists_.end()) {
            return nullptr;
        }
    }

    const uint64_t now = GetTickCount64();
    ChannelListCache& entry = *it->second;
    if (now > entry.lastUse && now - entry.lastUse > kChannelListRenewMs) {
        Login(login, status_code);  // on failure the old list stays
    }
    entry.lastUse = now;
    return entry.list.get();
}

bool DeviceManager::Login(const LoginInfo* login, int32_t* status_code) {
    if (login == nullptr) {
        return false;
    }
    MutexLock lock(channelListLock_, lockWaitMs_);
    if (!Held(lock, L"Login")) {
        return false;
    }

    const std::string address = LoginAddress(*login);
    LapiRequest request;
    request.SetLogin(address.c_str(), LoginUserName(*login).c_str(), LoginPassword(*login).c_str(),
                     login->port);
    request.SetCommand(kCommandGetChannelDetailInfos, 0, 0);
    LAPI_Interface* lapi = GetLAPIInterface();
    const bool ok = lapi != nullptr && lapi->Execute(&request);
    const auto* result = request.ResultAs<GetChannelDetailInfosResult>();
    if (!ok || result == nullptr) {
        if (status_code != nullptr) {
            *status_code = request.StatusCode;
        }
        return false;
    }

    auto& slot = channelLists_[address];
    if (!slot) {
        slot = std::make_unique<ChannelListCache>();
        slot->list = std::make_unique<GetChannelDetailInfosResult>();
    }
    slot->login = *login;
    // Overwritten in place: callers of LoginCheck read the list without the
    // lock, so its memory must stay where it was.
    std::memcpy(slot->list.get(), result, sizeof(GetChannelDetailInfosResult));
    slot->lastUse = GetTickCount64();
    return true;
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

    if (!ConnectTest(login, nullptr)) {
        return -1;
    }

    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"AddDevice")) {
        return -1;
    }

    const int32_t index = NextIndex();
    if (index < 0) {
        return -1;
    }
    record->index = index;
    if (login->ChannelName != nullptr && login->ChannelName[0] != '\0') {
        CopyTerminated(record->channelName, login->ChannelName);
        // The one "CH%d_%d" rule: a part that does not parse keeps 1 and 0.
        LapiRequest parsed;
        parsed.SetChannelName(record->channelName);
        record->channel = parsed.Channel;
        record->stream = parsed.Stream;
    }
    // The host's text is the host's: it may be gone once DURerIConnect
    // returns, so the copies the camera keeps point at the record's own.
    record->login.ChannelName = record->channelName[0] != '\0' ? record->channelName : nullptr;

    DeviceRecord* stored = record.get();
    objects_[index] = std::make_unique<IPCamObject>(login, index, stored, this);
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

int32_t DeviceManager::NextIndex() {
    MutexLock lock(tableLock_, lockWaitMs_);
    if (!Held(lock, L"NextIndex")) {
        return -1;
    }
    if (records_.empty()) {
        return 0;
    }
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

IPCamObject* DeviceManager::GetDeviceObject(int32_t index) {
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

namespace {
DeviceManager g_deviceManager;
}  // namespace

DeviceManager* GetDeviceManager() {
    return &g_deviceManager;
}

}  // namespace korb
