// The library's two exports, C convention, undecorated.
#include "rtsp_client_imp.h"
#include "rtsp_log.h"

// On Windows the .def file names the exports; elsewhere only these two are
// visible.
#define KORB_RTSP_EXPORT extern "C" __attribute__((visibility("default")))

KORB_RTSP_EXPORT korb::IRTSP_Client* CreateDSR() {
    try {
        korb::rtsp::InstallFfmpegLogger();
        return new korb::rtsp::RTSP_Client_Imp();
    } catch (...) {
        korb::rtsp::Log("CreateDSR: out of memory");
        return nullptr;
    }
}

KORB_RTSP_EXPORT void ReleaseDSR(korb::IRTSP_Client* client) {
    if (client != nullptr) {
        client->Destroy(1);
    }
}
