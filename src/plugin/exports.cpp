// The eight functions the host looks up by name. Those that take arguments
// use the host's stdcall convention on i386; each forwards to one slot of the
// facade and lets no exception reach the host.
#include <cstdint>
#include <type_traits>

#include "host_api/durer_interfaces.h"
#include "host_api/host_exports.h"
#include "host_api/host_records.h"
#include "platform/calling_convention.h"
#include "platform/debug.h"
#include "plugin/korb_imp.h"

KORB_EXPORT int32_t KORB_STDCALL DURerIConnect(korb::LoginInfo* login,
                                               korb::CDURerIConnectCallback* callback,
                                               korb::IDURerIObject** object_out) {
    // Connect reports to the callback itself, also when it fails.
    return korb::GetKORBInterface()->Connect(login, callback, object_out);
}

KORB_EXPORT int32_t KORB_STDCALL DURerIDisconnect(int32_t index) {
    try {
        korb::GetKORBInterface()->Disconnect(index);
    } catch (...) {
        korb::DebugPrint(L"[DX-KORB] DURerIDisconnect: failed unexpectedly\n");
    }
    return 0;
}

KORB_EXPORT int32_t KORB_STDCALL DURerISetInfo(int32_t command, void* data) {
    try {
        return korb::GetKORBInterface()->SetInfo(command, data);
    } catch (...) {
        korb::DebugPrint(L"[DX-KORB] DURerISetInfo: failed unexpectedly\n");
        return 0;
    }
}

KORB_EXPORT int32_t KORB_STDCALL ONVIFSetInfo(int32_t command, uintptr_t a, uintptr_t b,
                                              uintptr_t c, uintptr_t d) {
    try {
        return korb::GetKORBInterface()->ONVIFSetInfo(command, a, b, c, d);
    } catch (...) {
        korb::DebugPrint(L"[DX-KORB] ONVIFSetInfo: failed unexpectedly\n");
        return 0;
    }
}

KORB_EXPORT void* CreateOnvifPtr() {
    korb::DebugPrint(L"[DX-KORB] CreateOnvifPtr");
    return nullptr;
}

// A Windows BOOL: the host reads the whole 32-bit word.
KORB_EXPORT int32_t DeleteOnvifPtr() {
    return 0;
}

// The same function under a second name.
KORB_EXPORT int32_t ProfileEditDlg() __attribute__((alias("DeleteOnvifPtr")));

KORB_EXPORT void ReleaseDlgRes() {}

// Each export has the type the host calls it through.
static_assert(std::is_same_v<decltype(&DURerIConnect), korb::DURerIConnectFn>);
static_assert(std::is_same_v<decltype(&DURerIDisconnect), korb::DURerIDisconnectFn>);
static_assert(std::is_same_v<decltype(&DURerISetInfo), korb::DURerISetInfoFn>);
static_assert(std::is_same_v<decltype(&ONVIFSetInfo), korb::ONVIFSetInfoFn>);
static_assert(std::is_same_v<decltype(&CreateOnvifPtr), korb::CreateOnvifPtrFn>);
static_assert(std::is_same_v<decltype(&DeleteOnvifPtr), korb::DeleteOnvifPtrFn>);
static_assert(std::is_same_v<decltype(&ProfileEditDlg), korb::ProfileEditDlgFn>);
static_assert(std::is_same_v<decltype(&ReleaseDlgRes), korb::ReleaseDlgResFn>);
