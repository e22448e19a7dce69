/*
 * Reports which alarm lines of a recorder are active and switches its outputs on behalf of one
 * camera. The readings come through the caches in the camera's context, while a switch goes to the
 * recorder as two requests, a read and then the alarm itself, and the second is sent only if the
 * first succeeded. A recorder that does not answer still gives true with zero words in GetEnabled,
 * but false in SetOutputPinValue.
 */
#include "camera/ipcam_io_ctrl.h"

#include <algorithm>
#include <memory>

#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/login_text.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"

namespace korb {
namespace {

constexpr int32_t kCommandIOOutputBasicInfos = 429;
constexpr int32_t kCommandIOOutputManualAlarm = 431;

template <class Line, size_t N>
uint32_t ListActivity(const Line (&lines)[N], uint32_t count) {
    uint32_t word = 0;
    // The count comes with the recorder's answer and may exceed the array, so the walk ends at
    // whichever is smaller.
    const size_t walked = std::min<size_t>(count, N);
    for (size_t i = 0; i < walked; ++i) {
        if (lines[i].Status == 1) {
            word += 1u + (1u << ((i + 16) % 32));
        }
    }
    return word;
}

}  // namespace

IPCamIOCtrl::IPCamIOCtrl(const CameraContext& camera) : camera_(camera) {}

void IPCamIOCtrl::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamIOCtrl::Destroy(%u) ignored: the camera object owns its parts\n",
               flags);
}

bool IPCamIOCtrl::Extend(int32_t, void*, void*) {
    DebugPrint(L"[DX-KORB] IOCtrl : Extend\n");
    return true;
}

bool IPCamIOCtrl::GetEnabled(HostWord, uint32_t* input_activity, uint32_t* output_activity,
                             HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : GetEnabled\n");
    // Cleared before anything can fail, so an early return leaves zeros and not the host's old
    // values. Either pointer may be null.
    if (input_activity != nullptr) {
        *input_activity = 0;
    }
    if (output_activity != nullptr) {
        *output_activity = 0;
    }
    DebugPrint(L"[DX-KORB] IOCtrl : GetIOBitmask\n");
    // 70 KB: on the heap.
    auto lists = std::make_unique<IOListsEntry>();
    // The record is tested first because the address of its login is taken in the same condition.
    if (camera_.record == nullptr ||
        !camera_.caches->GetIOLists(lists.get(), &camera_.record->login)) {
        return true;
    }
    if (output_activity != nullptr) {
        *output_activity = ListActivity(lists->outputs.BasicInfos, lists->outputs.Num);
    }
    if (input_activity != nullptr) {
        *input_activity = ListActivity(lists->inputs.BasicInfos, lists->inputs.Num);
    }
    return true;
}

bool IPCamIOCtrl::SetEnabled(HostWord, HostWord, HostWord, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : SetEnabled\n");
    return true;
}

bool IPCamIOCtrl::SetOutputPinValue(int32_t pin, int32_t value, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : SetOutputPinValue\n");
    if (camera_.record == nullptr) {
        return false;
    }
    DebugPrint(L"[DX-KORB] IOCtrl : GetIOTrigger\n");
    // A read first, as a check that the recorder answers.
    LapiRequest check;
    SetLoginInfo(&check, &camera_.record->login);
    check.SetCommand(kCommandIOOutputBasicInfos, camera_.record->channel, 0);
    if (!ExecuteLapi(&check)) {
        DebugPrint(L"[DX-KORB] GetIOTrigger fail\n");
        return false;
    }

    ManualAlarmInput alarm{};
    alarm.Num = 1;
    // Pins count from 0 and the recorder's output IDs from 1, so pin 2 is output 3.
    alarm.IDs[0] = static_cast<uint32_t>(pin) + 1u;
    alarm.AlarmAction = value != 0 ? 1 : 0;
    LapiRequest trigger;
    trigger.SetLogin(camera_.record->address, camera_.record->userName, camera_.record->password,
                     camera_.record->port);
    trigger.SetChannelName(camera_.record->channelName);
    // The request carries only the address of alarm, which must therefore stay alive until
    // ExecuteLapi has returned.
    trigger.SetCommand(kCommandIOOutputManualAlarm, camera_.record->channel,
                       reinterpret_cast<uintptr_t>(&alarm));
    if (!ExecuteLapi(&trigger)) {
        DebugPrint(L"[DX-KORB] SetIOTrigger fail\n");
        return false;
    }
    return true;
}

bool IPCamIOCtrl::GetIODetailSetting(void* io_info, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : GetIODetailSetting\n");
    if (io_info == nullptr) {
        return false;
    }
    return camera_.caches->GetIOInfo(camera_.record, static_cast<IOInfo*>(io_info));
}

bool IPCamIOCtrl::SetIODetailSetting(HostWord, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : SetIODetailSetting\n");
    return true;
}

}  // namespace korb
