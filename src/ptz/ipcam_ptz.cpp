#include "ptz/ipcam_ptz.h"

#include <cstring>

#include "device/device_record.h"
#include "device/login_text.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "ptz/ipcam_ptz_controller.h"
#include "ptz/ptz_action_record.h"

namespace korb {
namespace {

constexpr int32_t kActionUp = 0;
constexpr int32_t kActionDown = 1;
constexpr int32_t kActionLeft = 2;
constexpr int32_t kActionRight = 3;
constexpr int32_t kActionZoomIn = 4;
constexpr int32_t kActionZoomOut = 5;
constexpr int32_t kActionDownLeft = 11;
constexpr int32_t kActionDownRight = 12;
constexpr int32_t kActionUpLeft = 13;
constexpr int32_t kActionUpRight = 14;
// Actions the host sends with command bytes that no command object handles.
constexpr int32_t kActionBytes51 = 51;
constexpr int32_t kActionBytes52 = 52;
constexpr int32_t kActionBytes100 = 100;

// Fine direction codes, three per direction, then the three stops.
struct DetailMoveRow {
    int32_t firstCode;
    int32_t lastCode;
    int32_t action;
    int32_t value;
};

constexpr DetailMoveRow kDetailMoves[] = {
    {0, 2, kActionUpRight, 1},   {3, 5, kActionDownRight, 1}, {6, 8, kActionRight, 1},
    {9, 11, kActionDownLeft, 1}, {12, 14, kActionUpLeft, 1},  {15, 17, kActionLeft, 1},
    {18, 20, kActionUp, 1},      {21, 23, kActionDown, 1},    {24, 24, kActionDown, 0},
    {25, 25, kActionZoomIn, 0},  {26, 26, kActionZoomOut, 0},
};
// Any other code stops pan and tilt.
constexpr DetailMoveRow kDetailMoveOther = {0, 0, kActionDown, 0};

const char kPtzInfoName[] = "DX_UKORB";

}  // namespace

IPCamPTZ::IPCamPTZ(const CameraContext& camera) : camera_(camera) {}

IPCamPTZ::~IPCamPTZ() = default;

void IPCamPTZ::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamPTZ::Destroy(%u) ignored: the camera owns its parts\n", flags);
}

bool IPCamPTZ::GetPTZInfo(void* ptz_info, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IPCamPTZ: GetPTZInfo\n");
    if (ptz_info == nullptr) {
        return false;
    }
    HostPTZInfo info = {};
    info.words[0] = 1;
    info.words[1] = 4800;
    info.words[2] = 0;
    info.words[3] = 3;
    info.words[4] = 0;
    std::memcpy(info.name, kPtzInfoName, sizeof(kPtzInfoName));
    std::memcpy(ptz_info, &info, sizeof(info));
    return true;
}

bool IPCamPTZ::SetPTZAction(HostWord, int32_t action, int32_t value, void* input) {
    DebugPrint(L"[DX-KORB] IPCamPTZ: SetPTZAction by Action\n");
    PtzActionRecord record;
    record.action = action;
    record.value = value;
    record.secondValue = value;
    record.input = input;
    record.device = camera_.record;
    return GetPTZController()->Run(&record);
}

bool IPCamPTZ::SetPTZActionByIndex(int32_t value, int32_t action, HostWord, HostWord, HostWord,
                                   HostWord a, HostWord) {
    // The host counts from 0, the recorder from 1 (wrapping, never overflowing).
    const auto next = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
    return SetPTZAction(a, action, next, nullptr);
}

bool IPCamPTZ::SetPTZActionByCmd(HostWord a, const uint8_t* bytes, int32_t length, void* extra) {
    DebugPrint(L"[DX-KORB] IPCamPTZ: SetPTZAction by Cmd\n");
    if (bytes == nullptr || length < 2) {
        return false;
    }
    // The host sends the code as a signed byte.
    const int32_t code = bytes[1] < 0x80 ? bytes[1] : bytes[1] - 0x100;
    switch (length) {
        case 2:
            return camera_.login != nullptr &&
                   cgi_.Send(static_cast<uint16_t>(code), *camera_.login);
        case 3: {
            void* input = code == kActionBytes100 || code == kActionBytes51 ? extra : nullptr;
            return SetPTZAction(a, code, bytes[2], input);
        }
        case 4:
        case 8:
            return SetPTZAction(a, code, bytes[2], extra);
        case 5:
            return DetailMove(a, code);
        case 9: {
            if (code != kActionBytes52) {
                return false;
            }
            PtzCommandBytesInput input = {};
            input.length = length;
            input.bytes = bytes;
            return SetPTZAction(a, code, bytes[2], &input);
        }
        default:
            return false;
    }
}

bool IPCamPTZ::DetailMove(HostWord a, int32_t code) {
    const DetailMoveRow* row = &kDetailMoveOther;
    for (const DetailMoveRow& candidate : kDetailMoves) {
        if (code >= candidate.firstCode && code <= candidate.lastCode) {
            row = &candidate;
            break;
        }
    }
    DebugPrint(L"[DX-KORB] DetailMove: Action=%d, InputValue=%d\n", code, row->value);
    PtzActionRecord record;
    record.action = row->action;
    record.value = row->value;
    record.secondValue = static_cast<int32_t>(a);
    record.device = camera_.record;
    return GetPTZController()->Run(&record);
}

bool IPCamPTZ::GetPresetName(int32_t index, char* name, HostWord, HostWord) {
    if (name == nullptr) {
        return false;
    }
    const int64_t id = static_cast<int64_t>(index) + 1;
    {
        std::lock_guard<CriticalSection> lock(cacheLock_);
        if (CacheFresh(GetTickCount64())) {
            CopyCachedName(id, name);
            return true;
        }
    }
    LapiRequest request;
    SetLoginInfo(&request, camera_.login);
    request.SetCommand(kLapiGetPTZPresets, index, 0);
    LAPI_Interface* dispatcher = GetLAPIInterface();
    if (dispatcher == nullptr || !dispatcher->Execute(&request)) {
        return false;
    }
    const auto* list = request.ResultAs<GetPTZPresetsResult>();
    if (list == nullptr) {
        return false;
    }
    std::lock_guard<CriticalSection> lock(cacheLock_);
    cache_.count = list->Nums;
    std::memcpy(cache_.entries, list->PresetInfos, sizeof(cache_.entries));
    cacheTime_ = GetTickCount64();
    cacheFilled_ = true;
    CopyCachedName(id, name);
    return true;
}

bool IPCamPTZ::CacheFresh(uint64_t now) const {
    return cacheFilled_ && now - cacheTime_ < kPresetCacheMs;
}

void IPCamPTZ::CopyCachedName(int64_t id, char* name) const {
    // The recorder's count may exceed the entries kept.
    const size_t count = cache_.count < kPresetCapacity ? cache_.count : kPresetCapacity;
    for (size_t i = 0; i < count; ++i) {
        if (cache_.entries[i].ID == id) {
            CopyTerminated(name, sizeof(cache_.entries[i].Name), cache_.entries[i].Name);
            return;
        }
    }
}

}  // namespace korb
