#include "plugin/onvif_set_info_main.h"

#include "platform/debug.h"

namespace korb {

ProfileQueryParam MakeProfileQueryParam(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    ProfileQueryParam param{};
    param.query = reinterpret_cast<ProfileQuery*>(d);
    param.entries = reinterpret_cast<ProfileEntry*>(c);
    param.enabled = a;
    param.word16 = b;
    return param;
}

bool OnvifSetInfoMain::GetProfileAndImage(int32_t command, ProfileQueryParam* param) {
    (void)command, (void)param;
    DebugPrint(L"[DX-KORB] OnvifSetInfoMain::GetProfileAndImage\n");
    return false;
}

}  // namespace korb
