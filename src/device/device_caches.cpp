// The device manager's cached recorder queries: each cache has its own lock,
// held across its LAPI exchange, and a fixed lifetime measured on the tick.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "device/device_caches.h"
#include "device/login_text.h"
#include "http/exchange_budget.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {
namespace {

// Each command number goes to SetCommand together with one result record that ResultAs reads back,
// so a number and the type used with it must change as a pair.
constexpr int32_t kCommandGetNetworkInterfaces = 405;
constexpr int32_t kCommandGetSystemDeviceInfo = 408;
constexpr int32_t kCommandGetVideoStreamInfoList = 411;
constexpr int32_t kCommandGetAudioCapabilities = 414;
constexpr int32_t kCommandGetImageEnhance = 416;
constexpr int32_t kCommandGetRecordStatus = 421;
constexpr int32_t kCommandIOInputBasicInfos = 425;
constexpr int32_t kCommandIOOutputBasicInfos = 429;

// The walk over the I/O lists ends at an ID of 0 or at kIOIdLimit and above.
constexpr int32_t kIOIdLimit = 100;

// The channel list does not go through RunCacheQuery: FetchChannelList calls ExecuteLapi itself,
// so a login reaches the recorder even while the cache queries are held back.
constexpr int32_t kCommandGetChannelDetailInfos = 407;

// The address is left out because the entry compared was already found under the same address and
// port.
bool SameCredentials(const LoginInfo& a, const LoginInfo& b) {
    return a.port == b.port && LoginUserName(a) == LoginUserName(b) &&
           LoginPassword(a) == LoginPassword(b);
}

// An entry is young while less than its lifetime has passed since its tick.
// A tick from the future (a clock set back) counts as old.
bool Young(uint64_t now, uint64_t tick, uint64_t lifetime) {
    // The first test also keeps the unsigned difference from wrapping. With a lifetime of 2000, an
    // entry of age 1999 is young and one of age 2000 is old.
    return now >= tick && now - tick < lifetime;
}

// True when the entry at key (present, past its lifetime) is the one whose
// turn it is among its recorder's entries: none of the others asked for
// lately holds an older answer.
template <class Entries, class Key>
bool OldestAskedLately(const Entries& entries, const Key& key, uint64_t now) {
    const uint64_t tick = entries.at(key)->tick;
    // Keys sort by recorder and then channel, so starting at the lowest channel number visits this
    // recorder's entries and stops at the next recorder.
    for (auto it = entries.lower_bound(Key(key.first, INT32_MIN));
         it != entries.end() && it->first.first == key.first; ++it) {
        const auto& other = *it->second;
        // Entries nobody has asked for lately do not count, or a channel no longer viewed could
        // hold up the others. With ticks 100, 200 and 50 for channels 1, 2 and 3, and 3 not asked
        // for lately, channel 1 is renewed and channel 2 waits. Equal ticks do not block each
        // other.
        if (it->first != key && Young(now, other.asked, kRenewAskedLatelyMs) && other.tick < tick) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ExecuteLapi(LapiRequest* request) {
    LAPI_Interface* lapi = GetLAPIInterface();
    return lapi != nullptr && lapi->Execute(request);
}

namespace {

// A cache's query: not sent to a recorder that has just run out of time in
// a login (it answers as a failed query does).
bool RunCacheQuery(LapiRequest* request) {
    // Reads the address and port from the request, so the login must be set before this call. A
    // recorder held back costs no exchange.
    return RecorderMayBeAsked(FieldText(request->IP), request->Port) && ExecuteLapi(request);
}

}  // namespace

bool LockHeld(const MutexLock& lock, const wchar_t* operation, uint32_t wait_ms) {
    if (lock.ok()) {
        return true;
    }
    DebugPrint(L"[DX-KORB] %s: lock wait of %u ms ran out\n", operation, wait_ms);
    return false;
}

// The I/O entry is about 70 KB and there is one for all recorders, so it is allocated once here
// and overwritten afterwards.
DeviceCaches::DeviceCaches(uint32_t lock_wait_ms)
    : lockWaitMs_(lock_wait_ms), ioLists_(std::make_unique<IOListsEntry>()) {}

DeviceCaches::~DeviceCaches() = default;

bool DeviceCaches::TurnFree(const RenewalTurns& turns, const RecorderKey& recorder, uint64_t now) {
    auto it = turns.next.find(recorder);
    return it == turns.next.end() || now >= it->second;
}

// Pushes the next free moment on by one spacing from now or from the moment already booked,
// whichever is later. With a spacing of 500, two exchanges at 10000 set it to 10500 and then
// 11000, so a burst of first fetches delays the renewals that follow.
void DeviceCaches::TakeTurn(RenewalTurns* turns, const RecorderKey& recorder, uint64_t now) {
    uint64_t& next = turns->next[recorder];
    next = std::max(next, now) + turns->spacingMs;
}

// User name and password are not part of the key: logins with different credentials to one
// recorder lead to the same entry, and LoginCheck compares the credentials itself.
RecorderKey KeyOf(const LoginInfo& login) {
    return RecorderKey(LoginAddress(login), login.port);
}

// Finds or creates the entry under the table lock and returns shared ownership, so it can be used
// after that lock is released. A new entry has no list yet, which sends LoginCheck to the
// recorder. Null means that the lock wait ran out.
std::shared_ptr<DeviceCaches::ChannelListEntry> DeviceCaches::ChannelListEntryOf(
    const LoginInfo& login) {
    MutexLock lock(channelListTable_, lockWaitMs_);
    if (!Held(lock, L"LoginCheck")) {
        return nullptr;
    }
    auto& slot = channelLists_[KeyOf(login)];
    if (!slot) {
        slot = std::make_shared<ChannelListEntry>();
    }
    return slot;
}

// Returns the cached channel list, or null when a lock wait ran out or the needed fetch failed.
// The list is immutable and shared, so the caller may keep it after the entry moves on to a newer
// one.
ChannelList DeviceCaches::LoginCheck(const LoginInfo* login, int32_t* status_code) {
    if (login == nullptr) {
        return nullptr;
    }
    // The table lock is let go before the entry's is taken: a recorder that
    // hangs its exchange holds up only the logins to itself.
    std::shared_ptr<ChannelListEntry> entry = ChannelListEntryOf(*login);
    if (entry == nullptr) {
        return nullptr;
    }
    MutexLock lock(entry->lock, lockWaitMs_);
    if (!Held(lock, L"LoginCheck")) {
        return nullptr;
    }
    // A cached list answers only the login that fetched it: other credentials
    // are checked with the recorder before they get a camera.
    if (entry->list == nullptr || !SameCredentials(entry->login, *login)) {
        if (!FetchChannelList(entry.get(), login, status_code)) {
            return nullptr;
        }
    }
    const uint64_t now = GetTickCount64();
    // The age counts from the last use, not from the last fetch: a list asked for again within the
    // limit is kept as it is, and each such call starts the time anew. The first comparison guards
    // the unsigned subtraction.
    if (now > entry->lastUse && now - entry->lastUse > kChannelListRenewMs) {
        FetchChannelList(entry.get(), login, status_code);  // on failure the old list stays
    }
    entry->lastUse = now;
    return entry->list;
}

// Unlike LoginCheck this asks the recorder every time, whatever is cached. Success replaces the
// list that later LoginCheck calls get; failure leaves it.
bool DeviceCaches::Login(const LoginInfo* login, int32_t* status_code) {
    if (login == nullptr) {
        return false;
    }
    std::shared_ptr<ChannelListEntry> entry = ChannelListEntryOf(*login);
    if (entry == nullptr) {
        return false;
    }
    MutexLock lock(entry->lock, lockWaitMs_);
    if (!Held(lock, L"Login")) {
        return false;
    }
    return FetchChannelList(entry.get(), login, status_code);
}

// The caller holds the entry's lock. Login, list and last use change only after a usable answer,
// so a refused login cannot replace the credentials the cached list belongs to.
bool DeviceCaches::FetchChannelList(ChannelListEntry* entry, const LoginInfo* login,
                                    int32_t* status_code) {
    LapiRequest request;
    SetRequestLogin(&request, *login);
    request.SetCommand(kCommandGetChannelDetailInfos, 0, 0);
    const bool ok = ExecuteLapi(&request);
    const auto* result = request.ResultAs<GetChannelDetailInfosResult>();
    if (!ok || result == nullptr) {
        if (status_code != nullptr) {
            *status_code = request.StatusCode;
        }
        return false;
    }
    entry->login = *login;
    // A new list, not the old one overwritten: the lists handed out before
    // are read by their holders without a lock and stay as they were.
    entry->list = std::make_shared<const GetChannelDetailInfosResult>(*result);
    entry->lastUse = GetTickCount64();
    return true;
}

// Takes two exchanges, and both must succeed before the entry is touched, so it never mixes the
// system data of one round with the adapters of another. tick is the caller's time from before the
// exchanges, which makes their duration count against the lifetime.
bool DeviceCaches::FetchDeviceInfo(DeviceInfoEntry* entry, const LoginInfo* login, uint64_t tick) {
    LapiRequest adapters;
    SetRequestLogin(&adapters, *login);
    adapters.SetCommand(kCommandGetNetworkInterfaces, 0, 0);
    if (!RunCacheQuery(&adapters)) {
        return false;
    }
    const auto* adapter_result = adapters.ResultAs<GetNetworkInterfacesResult>();
    if (adapter_result == nullptr) {
        return false;
    }
    LapiRequest system;
    SetRequestLogin(&system, *login);
    system.SetCommand(kCommandGetSystemDeviceInfo, 0, 0);
    if (!RunCacheQuery(&system)) {
        return false;
    }
    const auto* system_result = system.ResultAs<GetDeviceInfoResult>();
    if (system_result == nullptr) {
        return false;
    }
    entry->login = *login;
    std::memcpy(&entry->system, ResultData(system_result), kDeviceInfoSize);
    std::memcpy(&entry->adapters, ResultData(adapter_result), kNetworkInterfacesDataSize);
    entry->tick = tick;
    return true;
}

// The pointer returned leads into the cache entry, whose content the next refresh replaces in
// place. A failed refresh gives false even if an old entry is held.
bool DeviceCaches::GetDeviceInfo(const DeviceInfoEntry** out, const LoginInfo* login) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    MutexLock lock(deviceInfoLock_, lockWaitMs_);
    if (!Held(lock, L"GetDeviceInfo")) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    const RecorderKey recorder = KeyOf(*login);
    auto it = deviceInfos_.find(recorder);
    if (it != deviceInfos_.end() && Young(now, it->second->tick, kDeviceInfoLifetimeMs)) {
        *out = it->second.get();
        return true;
    }
    // Fetched aside and copied in place: a failure leaves the old entry
    // whole, and pointers handed out earlier stay valid.
    auto fresh = std::make_unique<DeviceInfoEntry>();
    if (!FetchDeviceInfo(fresh.get(), login, now)) {
        return false;
    }
    if (it == deviceInfos_.end()) {
        it = deviceInfos_.emplace(recorder, std::move(fresh)).first;
    } else {
        *it->second = *fresh;
    }
    *out = it->second.get();
    return true;
}

// Hands out a pointer into the cache that a later renewal writes through; CopyStreamInfo is the
// variant for a caller that needs a record of its own, copied before the lock goes.
bool DeviceCaches::GetStreamInfo(const GetVideoStreamInfoListResult** out, const LoginInfo* login,
                                 int32_t channel, const char* channel_name) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    MutexLock lock(streamInfoLock_, lockWaitMs_);
    if (!Held(lock, L"GetStreamInfo")) {
        return false;
    }
    return StreamInfoLocked(out, login, channel, channel_name);
}

bool DeviceCaches::CopyStreamInfo(GetVideoStreamInfoListResult* out, const LoginInfo* login,
                                  int32_t channel, const char* channel_name) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    MutexLock lock(streamInfoLock_, lockWaitMs_);
    if (!Held(lock, L"CopyStreamInfo")) {
        return false;
    }
    const GetVideoStreamInfoListResult* entry = nullptr;
    if (!StreamInfoLocked(&entry, login, channel, channel_name)) {
        return false;
    }
    *out = *entry;
    return true;
}

// For use after a write to the channel's streams: the mark makes the next StreamInfoLocked ask the
// recorder at once, past lifetime and turn. Without an entry there is nothing to mark, as the next
// call fetches anyway.
void DeviceCaches::ForgetStreamInfo(const LoginInfo* login, int32_t channel) {
    if (login == nullptr) {
        return;
    }
    MutexLock lock(streamInfoLock_, lockWaitMs_);
    if (!Held(lock, L"ForgetStreamInfo")) {
        return;
    }
    auto it = streamInfos_.find(ChannelKey(KeyOf(*login), channel));
    if (it != streamInfos_.end()) {
        it->second->forgotten = true;  // kept: pointers handed out stay valid
    }
}

// Must be called with streamInfoLock_ held. The name goes to the request but not into the key, so
// calls for one channel share an entry whatever name they give. An entry past its lifetime is
// renewed when the recorder's turn is free and no other channel asked for lately has an older
// answer; missing and forgotten ones do not wait.
bool DeviceCaches::StreamInfoLocked(const GetVideoStreamInfoListResult** out,
                                    const LoginInfo* login, int32_t channel,
                                    const char* channel_name) {
    const uint64_t now = GetTickCount64();
    const ChannelKey key(KeyOf(*login), channel);
    auto it = streamInfos_.find(key);
    if (it != streamInfos_.end() && !it->second->forgotten) {
        // Noted even when the old answer is returned: OldestAskedLately uses it to tell which
        // channels are still in demand.
        it->second->asked = now;
        // Young, or old and waiting for its turn: the answer held stands.
        if (Young(now, it->second->tick, kStreamInfoLifetimeMs) ||
            !TurnFree(streamInfoTurns_, key.first, now) ||
            !OldestAskedLately(streamInfos_, key, now)) {
            *out = &it->second->streams;
            return true;
        }
    }
    // Taken before the exchange, so a failed one spends the turn as well. An old entry not marked
    // forgotten keeps its tick and serves later callers until the next turn comes.
    TakeTurn(&streamInfoTurns_, key.first, now);

    LapiRequest request;
    SetRequestLogin(&request, *login);
    request.SetChannelName(channel_name);
    request.SetCommand(kCommandGetVideoStreamInfoList, channel, 0);
    if (!RunCacheQuery(&request)) {
        return false;
    }
    const auto* result = request.ResultAs<GetVideoStreamInfoListResult>();
    if (result == nullptr) {
        return false;
    }
    // The slot is made only after success, so a failed first fetch leaves no empty entry. An
    // existing entry is overwritten and keeps its address.
    auto& slot = streamInfos_[key];
    if (!slot) {
        slot = std::make_unique<StreamInfoEntry>();
    }
    slot->login = *login;
    std::memcpy(&slot->streams, result, kVideoStreamInfoListSize);
    slot->tick = now;
    slot->asked = now;
    slot->forgotten = false;
    *out = &slot->streams;
    return true;
}

// Follows the stream cache in lifetime and turns, but has no forgotten mark: an entry is asked for
// again only once it is old.
bool DeviceCaches::GetAudioCaps(const AudioCapsEntry** out, const LoginInfo* login,
                                int32_t channel) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    const uint64_t start = GetTickCount64();
    MutexLock lock(audioCapsLock_, lockWaitMs_);
    if (!Held(lock, L"GetAudioCaps")) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    const ChannelKey key(KeyOf(*login), channel);
    auto it = audioCaps_.find(key);
    if (it != audioCaps_.end()) {
        it->second->asked = now;
        // Young, or old and waiting for its turn: the answer held stands.
        if (Young(now, it->second->tick, kAudioCapsLifetimeMs) ||
            !TurnFree(audioCapsTurns_, key.first, now) ||
            !OldestAskedLately(audioCaps_, key, now)) {
            *out = it->second.get();
            return true;
        }
    }
    TakeTurn(&audioCapsTurns_, key.first, now);

    LapiRequest request;
    SetLoginInfo(&request, login);
    // Channel 0 is asked as channel 1 but cached under its own key, so 0 and 1 give two entries
    // with separate ticks.
    request.SetCommand(kCommandGetAudioCapabilities, channel == 0 ? 1 : channel, 0);
    if (!RunCacheQuery(&request)) {
        return false;
    }
    const auto* result = request.ResultAs<GetAudioCapabilitiesResult>();
    if (result == nullptr) {
        return false;
    }
    auto& slot = audioCaps_[key];
    if (!slot) {
        slot = std::make_unique<AudioCapsEntry>();
    }
    slot->channel = channel;
    slot->login = *login;
    std::memcpy(&slot->caps, ResultData(result), kAudioCapabilitiesDataSize);
    slot->tick = now;
    slot->asked = now;
    *out = slot.get();
    DebugPrint(L"[DX-KORB] DeviceInfo: Index:%x, Tick:%x\n", channel,
               static_cast<uint32_t>(GetTickCount64() - start));
    return true;
}

bool DeviceCaches::GetImageEnhance(GetImageEnhanceResult* out, const LoginInfo* login,
                                   int32_t channel, const char* channel_name) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    MutexLock lock(imageLock_, lockWaitMs_);
    if (!Held(lock, L"GetImageEnhance")) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    const ChannelKey key(KeyOf(*login), channel);
    auto it = imageEnhance_.find(key);
    if (it != imageEnhance_.end() && !it->second->forgotten) {
        it->second->asked = now;
        // Young, or old and waiting for its turn: the answer held stands.
        if (Young(now, it->second->tick, kImageEnhanceLifetimeMs) ||
            !TurnFree(imageEnhanceTurns_, key.first, now) ||
            !OldestAskedLately(imageEnhance_, key, now)) {
            *out = it->second->image;
            return true;
        }
    }
    TakeTurn(&imageEnhanceTurns_, key.first, now);

    LapiRequest request;
    SetRequestLogin(&request, *login);
    request.SetChannelName(channel_name);
    request.SetCommand(kCommandGetImageEnhance, channel, 0);
    if (!RunCacheQuery(&request)) {
        return false;
    }
    const auto* result = request.ResultAs<GetImageEnhanceResult>();
    if (result == nullptr) {
        return false;
    }
    auto& slot = imageEnhance_[key];
    if (!slot) {
        slot = std::make_unique<ImageEnhanceEntry>();
    }
    slot->image = *result;
    slot->tick = now;
    slot->asked = now;
    slot->forgotten = false;
    *out = slot->image;
    return true;
}

void DeviceCaches::ForgetImageEnhance(const LoginInfo* login, int32_t channel) {
    if (login == nullptr) {
        return;
    }
    MutexLock lock(imageLock_, lockWaitMs_);
    if (!Held(lock, L"ForgetImageEnhance")) {
        return;
    }
    auto it = imageEnhance_.find(ChannelKey(KeyOf(*login), channel));
    if (it != imageEnhance_.end()) {
        // The entry stays with its old picture, but the next GetImageEnhance passes over it and
        // asks the recorder; if that fails, the mark stays and the call after it asks again.
        it->second->forgotten = true;
    }
}

// There is one entry for all recorders: asking for A, then B, then A again takes three rounds of
// exchanges, even within the lifetime.
bool DeviceCaches::GetIOLists(IOListsEntry* out, const LoginInfo* login) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    MutexLock lock(ioLock_, lockWaitMs_);
    if (!Held(lock, L"GetIOLists")) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    if (ioListsFilled_ && KeyOf(ioLists_->login) == KeyOf(*login) &&
        Young(now, ioLists_->tick, kIOListsLifetimeMs)) {
        *out = *ioLists_;
        return true;
    }

    LapiRequest outputs;
    SetLoginInfo(&outputs, login);
    outputs.SetCommand(kCommandIOOutputBasicInfos, 0, 0);
    const IOOutputBasicInfosResult* output_result = nullptr;
    if (!RunCacheQuery(&outputs) ||
        (output_result = outputs.ResultAs<IOOutputBasicInfosResult>()) == nullptr) {
        DebugPrint(L"[DX-KORB] Get Output fail\n");
        return false;
    }
    LapiRequest inputs;
    SetLoginInfo(&inputs, login);
    inputs.SetCommand(kCommandIOInputBasicInfos, 0, 0);
    const IOInputBasicInfosResult* input_result = nullptr;
    if (!RunCacheQuery(&inputs) ||
        (input_result = inputs.ResultAs<IOInputBasicInfosResult>()) == nullptr) {
        DebugPrint(L"[DX-KORB] Get Input fail\n");
        return false;
    }
    // Written once both answers are in; until then the entry still holds the lists fetched before,
    // whole.
    ioLists_->login = *login;
    std::memcpy(&ioLists_->outputs, ResultData(output_result), kIOOutputDataSize);
    std::memcpy(&ioLists_->inputs, ResultData(input_result), kIOInputDataSize);
    ioLists_->tick = now;
    ioListsFilled_ = true;
    *out = *ioLists_;
    return true;
}

// Condenses the two lists into the host's record. Lines past the counts, and lastInputRunMode when
// no input is counted, are not written and keep what the caller had there.
bool DeviceCaches::GetIOInfo(const DeviceRecord* record, IOInfo* info) {
    if (info == nullptr) {
        return false;
    }
    info->inputCount = kIOInfoLines;
    info->outputCount = 0;
    info->value4 = -1;
    info->lastInputStatus = 0;
    info->value1144 = 0;

    // 70 KB: on the heap, so that worker threads with small stacks can ask.
    auto lists = std::make_unique<IOListsEntry>();
    if (record == nullptr || !GetIOLists(lists.get(), &record->login)) {
        info->inputCount = 0;
        info->outputCount = 0;
        return false;
    }

    uint16_t outputs = 0;
    // The reported Num is not used: the walk ends at the first ID of 0 or from 100 up, at the end
    // of the list, or after 16 lines. IDs 1, 2, 0, 4 give two outputs; the 4 is not reached.
    for (size_t j = 0; j < kIOOutputCapacity && outputs < kIOInfoLines; ++j) {
        const IOOutputInfo& output = lists->outputs.BasicInfos[j];
        if (output.ID == 0 || output.ID >= kIOIdLimit) {
            break;
        }
        info->outputStatus[outputs] = static_cast<uint8_t>(output.Status);
        info->outputDuration[outputs] = static_cast<uint8_t>(output.Duration);
        CopyTerminatedMax(info->outputNames[outputs], sizeof(info->outputNames[outputs]),
                          output.Name, sizeof(output.Name) - 1);
        ++outputs;
    }
    info->outputCount = outputs;

    uint16_t inputs = 0;
    for (size_t j = 0; j < kIOInputCapacity && inputs < kIOInfoLines; ++j) {
        const IOInputInfo& input = lists->inputs.BasicInfos[j];
        if (input.ID == 0 || input.ID >= kIOIdLimit) {
            break;
        }
        // The host's field takes the first 32 bytes, terminated or not.
        std::memcpy(info->inputNames[inputs], input.Name, sizeof(info->inputNames[inputs]));
        info->lastInputRunMode = static_cast<uint16_t>(input.RunMode);
        info->lastInputStatus = input.Status;
        ++inputs;
    }
    info->inputCount = inputs;
    return true;
}

bool DeviceCaches::FetchRecStatus(RecStatusInfo* status, const LoginInfo* login,
                                  const char* channel_name) {
    LapiRequest request;
    SetLoginInfo(&request, login);
    request.SetChannelName(channel_name);
    request.SetCommand(kCommandGetRecordStatus, 0, 0);
    if (!RunCacheQuery(&request)) {
        return false;
    }
    const auto* result = request.ResultAs<GetRecordStatusResult>();
    if (result == nullptr) {
        return false;
    }
    std::memset(status, 0, sizeof(*status));
    for (const RecordStatusEntry& entry : result->Statuses) {
        if (entry.RecordStatus == 0) {
            continue;
        }
        // ID 1 becomes bit 0 of the first mask, ID 32 its bit 31, and ID 33 bit 0 of the second.
        // An ID of 0 wraps to 4294967295 and falls outside both, as does an ID of 65.
        const uint32_t c = static_cast<uint32_t>(entry.ID) - 1u;
        if (c < 32) {
            status->cam_video_rec |= 1u << c;
        } else if (c < 64) {
            status->cam_video_rec2 |= 1u << (c - 32);
        }
    }
    return true;
}

// Returns a copy of the cached record status. After a failed refresh this caller gets false, while
// those that follow within the lifetime get the old status; with no entry yet, each call asks the
// recorder.
bool DeviceCaches::UpdateRecStatusInfo(RecStatusInfo* out, const LoginInfo* login,
                                       const char* channel_name) {
    if (out == nullptr || login == nullptr) {
        return false;
    }
    const uint64_t now = GetTickCount64();
    MutexLock lock(recStatusLock_, lockWaitMs_);
    if (!Held(lock, L"UpdateRecStatusInfo")) {
        return false;
    }
    const RecorderKey recorder = KeyOf(*login);
    auto it = recStatus_.find(recorder);
    if (it != recStatus_.end() && Young(now, it->second->tick, kRecStatusLifetimeMs)) {
        *out = it->second->status;
        return true;
    }
    // A refresh renews the tick before it asks: when the recorder does not
    // answer, the old status stands for another lifetime instead of every
    // caller waiting for a failing exchange.
    if (it != recStatus_.end()) {
        it->second->tick = now;
    }
    RecStatusInfo fresh{};
    if (!FetchRecStatus(&fresh, login, channel_name)) {
        DebugPrint(L"[DX-KORB] UpdateRecStatusInfo: LAPI_GET_RECORD_STATUS Failed.\n");
        return false;
    }
    if (it == recStatus_.end()) {
        DebugPrint(L"[DX-KORB] RecInfos.RecStatus.cam_video_rec=%d\n", fresh.cam_video_rec);
        DebugPrint(L"[DX-KORB] RecInfos.RecStatus.cam_video_rec2=%d\n", fresh.cam_video_rec2);
        auto entry = std::make_unique<RecStatusEntry>();
        entry->status = fresh;
        entry->tick = now;
        recStatus_.emplace(recorder, std::move(entry));
    } else {
        DebugPrint(L"[DX-KORB] RecInfos.RecStatus.cam_video_rec=%x\n", fresh.cam_video_rec);
        DebugPrint(L"[DX-KORB] RecInfos.RecStatus.cam_video_rec2=%x\n", fresh.cam_video_rec2);
        it->second->status = fresh;
        it->second->tick = now;
    }
    *out = fresh;
    return true;
}

// May be called repeatedly for one key: an existing mutex is kept, since replacing it would split
// its holder from those waiting.
void DeviceCaches::CreateStreamLock(const char* key) {
    if (key == nullptr) {
        return;
    }
    MutexLock lock(streamLockTable_, lockWaitMs_);
    if (!Held(lock, L"CreateStreamLock")) {
        return;
    }
    auto& slot = streamLocks_[key];
    if (!slot) {
        slot = std::make_shared<Mutex>();
    }
}

// With wait true it takes the stream's mutex, with false it gives it back, so each successful take
// needs a matching call with the same key. A key not passed to CreateStreamLock before gives
// false.
bool DeviceCaches::LockStream(const char* key, bool wait) {
    if (key == nullptr) {
        return false;
    }
    // The copied pointer keeps the mutex alive beyond the table lock. That lock must be gone
    // before the wait below, because the holder needs the table too in order to release.
    std::shared_ptr<Mutex> stream_lock;
    {
        // The table is only looked at under its lock: another camera may be
        // inserting a key at the same moment.
        MutexLock lock(streamLockTable_, lockWaitMs_);
        if (!Held(lock, L"LockStream")) {
            return false;
        }
        auto it = streamLocks_.find(key);
        if (it == streamLocks_.end()) {
            return false;
        }
        stream_lock = it->second;
    }
    if (!wait) {
        stream_lock->Release();
        return true;
    }
    if (!stream_lock->Wait(lockWaitMs_)) {
        DebugPrint(L"[DX-KORB] LockStream: lock wait of %u ms ran out\n", lockWaitMs_);
        return false;
    }
    return true;
}

}  // namespace korb
