#include "ptz/ipcam_ptz_controller.h"

#include "platform/debug.h"
#include "ptz/ptz_lapi_commands.h"
#include "ptz/ptz_move_commands.h"

namespace korb {

template <class Command, class... Args>
void IPCamPTZController::Add(int32_t action, Args... args) {
    commands_[action] = std::make_shared<Command>(args...);
    order_.push_back(action);
}

IPCamPTZController::IPCamPTZController() {
    Add<PTZup>(0);
    Add<PTZdown>(1);
    Add<PTZleft>(2);
    Add<PTZright>(3);
    Add<PTZzoomIn>(4);
    Add<PTZzoomOut>(5);
    Add<PTZfocusIn>(6);
    Add<PTZfocusOut>(7);
    Add<PTZpresetSet>(8);
    Add<PTZpresetGo>(9);
    Add<PTZhome>(10);
    Add<PTZdownleft>(11);
    Add<PTZdownright>(12);
    Add<PTZupleft>(13);
    Add<PTZupright>(14);
    Add<PTZAutoFocusOn>(17);
    Add<PTZAutoFocusOff>(18);
    Add<PTZfocusStop>(25);
    for (int32_t action = 40; action <= 45; ++action) {
        Add<Patrol>(action, action);
    }
}

IPCamPTZController::~IPCamPTZController() = default;

IIPCamPTZ_API* IPCamPTZController::FindCommand(int32_t action) const {
    auto it = commands_.find(action);
    return it != commands_.end() ? it->second.get() : nullptr;
}

bool IPCamPTZController::Run(PtzActionRecord* record) {
    if (record == nullptr) {
        return false;
    }
    IIPCamPTZ_API* command = FindCommand(record->action);
    if (command == nullptr) {
        return false;
    }
    MutexLock lock(lock_, kLockWaitMs);
    if (!lock.ok()) {
        DebugPrint(
            L"[DX-KORB] IPCamPTZController: action %d not run, another action holds the "
            L"controller\n",
            record->action);
        return false;
    }
    return command->Run(record);
}

namespace {
IPCamPTZController g_controller;
}  // namespace

IPCamPTZController* GetPTZController() {
    return &g_controller;
}

}  // namespace korb
