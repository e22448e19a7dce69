#include "plugin/onvif_set_info_main.h"

#include <cstdio>
#include <cstring>

#include "device/device_manager.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"

namespace korb {
namespace {

constexpr int32_t kCommandGetChannelDetailInfos = 407;
constexpr int32_t kCommandGetLiveStreamURL = 415;
// 415 takes its channel and stream from two bytes at Param2.
constexpr int32_t kLiveUrlFromBytes = 2;
constexpr int kStreamsPerChannel = 2;
constexpr int32_t kChannelOnline = 1;

// The login of the host's question; its texts need not be terminated.
void SetLoginFromQuery(LapiRequest* request, const ProfileQuery& query) {
    char address[sizeof(query.address) + 1] = {};
    char user[sizeof(query.userName) + 1] = {};
    char password[sizeof(query.password) + 1] = {};
    std::memcpy(address, query.address, sizeof(query.address));
    std::memcpy(user, query.userName, sizeof(query.userName));
    std::memcpy(password, query.password, sizeof(query.password));
    request->SetLogin(address, user, password, query.port);
}

// True when the recorder gives a live URL for the stream of the channel.
bool StreamAnswers(const ProfileQuery& query, int channel, int stream) {
    uint8_t pair[2] = {static_cast<uint8_t>(channel), static_cast<uint8_t>(stream)};
    LapiRequest request;
    SetLoginFromQuery(&request, query);
    request.SetCommand(kCommandGetLiveStreamURL, kLiveUrlFromBytes,
                       reinterpret_cast<uintptr_t>(pair));
    return ExecuteLapi(&request);
}

}  // namespace

ProfileQueryParam MakeProfileQueryParam(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    ProfileQueryParam param{};
    param.query = reinterpret_cast<ProfileQuery*>(d);
    param.entries = reinterpret_cast<ProfileEntry*>(c);
    param.enabled = a;
    param.word16 = b;
    return param;
}

bool OnvifSetInfoMain::GetProfileAndImage(int32_t /*command*/, ProfileQueryParam* param) {
    DebugPrint(L"[DX-KORB] OnvifSetInfoMain::GetProfileAndImage\n");
    if (param == nullptr || param->enabled == 0) {
        return false;
    }
    if (param->query == nullptr || param->entries == nullptr) {
        DebugPrint(L"[DX-KORB] GetProfileAndImage: no query or no profile array\n");
        return false;
    }
    const ProfileQuery& query = *param->query;
    LapiRequest channels;
    SetLoginFromQuery(&channels, query);
    channels.SetCommand(kCommandGetChannelDetailInfos, 0, 0);
    if (!ExecuteLapi(&channels)) {
        return false;
    }
    const auto* list = channels.ResultAs<GetChannelDetailInfosResult>();
    if (list == nullptr) {
        return false;
    }

    // Every slot is looked at, whatever the recorder's count says: slots it
    // did not fill are zero, so offline. Each name carries the recorder's own
    // channel number, the one the host's login later selects with it (a
    // count of the online channels would name other channels, and CH0 none).
    int online = 0;
    size_t written = 0;
    for (size_t slot = 0; slot < kChannelDetailCapacity; ++slot) {
        if (list->DetailInfos[slot].Status != kChannelOnline) {
            continue;
        }
        // The recorder numbers its channels from 1 in list order; 415 takes
        // the number as one byte.
        const size_t channel = slot + 1;
        for (int stream = 0; stream < kStreamsPerChannel && channel <= UINT8_MAX; ++stream) {
            if (StreamAnswers(query, static_cast<int>(channel), stream)) {
                std::snprintf(param->entries[written].name, sizeof(param->entries[written].name),
                              "CH%d_%d", static_cast<int>(channel), stream);
                ++written;
            }
        }
        ++online;
    }
    return online > 0;
}

}  // namespace korb
