#pragma once
// The eight functions the host looks up in the module by name, as the host
// calls them: those that take arguments use stdcall on i386, the others the
// compiler's default. DeleteOnvifPtr and ProfileEditDlg are one function.
#include <cstdint>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"
#include "platform/calling_convention.h"

namespace korb {

using DURerIConnectFn = int32_t(KORB_STDCALL*)(LoginInfo*, CDURerIConnectCallback*,
                                               IDURerIObject**);
using DURerIDisconnectFn = int32_t(KORB_STDCALL*)(int32_t);
using DURerISetInfoFn = int32_t(KORB_STDCALL*)(int32_t, void*);
using ONVIFSetInfoFn = int32_t(KORB_STDCALL*)(int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using CreateOnvifPtrFn = void* (*)();
using DeleteOnvifPtrFn = int32_t (*)();  // a Windows BOOL
using ProfileEditDlgFn = int32_t (*)();
using ReleaseDlgResFn = void (*)();

}  // namespace korb
