#include "camera/ipcam_io_ctrl.h"

#include <algorithm>
#include <memory>

#include "device/device_manager.h"
#include "device/device_record.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"

namespace korb {
namespace {

constexpr int32_t kCommandIOOutputBasicInfos = 429;
constexpr int32_t kCommandIOOutputManualAlarm = 431;

template <class Line, size_t N>
uint32_t ListActivity(const Line (&lines)[N], uint32_t count) {
    uint32_t word = 0;
    const size_t walked = std::min<size_t>(count, N);
    for (size_t i = 0; i < walked; ++i) {
        if (lines[i].Status == 1) {
            word += 1u + (1u << ((i + 16) % 32));
        }
    }
    return word;
}

}  // namespace

IPCamIOCtrl::IPCamIOCtrl(int32_t /*index*/, const LoginInfo* login, IRTSP_Client* /*library*/,
                         IPCamCallback* bridge, DeviceRecord* record, DeviceManager* manager)
    : record_(record),
      bridge_(bridge),
      login_(login),
      manager_(manager != nullptr ? manager : GetDeviceManager()) {
    (void)bridge_, (void)login_, (void)unused0_, (void)unused1_;
}

IPCamIOCtrl::~IPCamIOCtrl() = default;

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
    if (input_activity != nullptr) {
        *input_activity = 0;
    }
    if (output_activity != nullptr) {
        *output_activity = 0;
    }
    DebugPrint(L"[DX-KORB] IOCtrl : GetIOBitmask\n");
    // 70 KB: on the heap.
    auto lists = std::make_unique<IOListsEntry>();
    if (record_ == nullptr || !manager_->GetIOLists(lists.get(), &record_->login)) {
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
    if (record_ == nullptr) {
        return false;
    }
    DebugPrint(L"[DX-KORB] IOCtrl : GetIOTrigger\n");
    // A read first, as a check that the recorder answers.
    LapiRequest check;
    check.SetLoginInfo(&record_->login);
    check.SetCommand(kCommandIOOutputBasicInfos, record_->channel, 0);
    if (!ExecuteLapi(&check)) {
        DebugPrint(L"[DX-KORB] GetIOTrigger fail\n");
        return false;
    }

    ManualAlarmInput alarm{};
    alarm.Num = 1;
    alarm.IDs[0] = static_cast<uint32_t>(pin) + 1u;
    alarm.AlarmAction = value != 0 ? 1 : 0;
    LapiRequest trigger;
    trigger.SetLogin(record_->address, record_->userName, record_->password, record_->port);
    trigger.SetChannelName(record_->channelName);
    trigger.SetCommand(kCommandIOOutputManualAlarm, record_->channel,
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
    return manager_->GetIOInfo(record_, static_cast<IOInfo*>(io_info));
}

bool IPCamIOCtrl::SetIODetailSetting(HostWord, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] IOCtrl : SetIODetailSetting\n");
    return true;
}

}  // namespace korb
