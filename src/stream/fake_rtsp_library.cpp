// A stand-in for the RTSP client library, built as a module for the loader's
// tests. With FAKE_RTSP_NO_CREATE it lacks the CreateDSR export.
#include <atomic>
#include <cstdint>

#include "platform/calling_convention.h"
#include "stream/rtsp_client_api.h"

namespace {

std::atomic<int> g_live{0};

class FakeClient final : public korb::IRTSP_Client {
public:
    void KORB_STDCALL Destroy(uint32_t flags) override {
        if (flags & 1) {
            delete this;
        }
    }
    bool KORB_STDCALL Start(const char*, const char*, const char*, uint32_t, uint32_t, bool,
                            korb::CDURerIObjectCallback*, uint32_t) override {
        return false;
    }
    bool KORB_STDCALL EnableDecode() override { return false; }
    bool KORB_STDCALL Stop() override { return true; }
    bool KORB_STDCALL EnableAudio(bool) override { return false; }
    bool KORB_STDCALL Control(uint32_t option, void* data) override {
        if (option != korb::kRtspControlLocalAddress || data == nullptr) {
            return false;
        }
        *static_cast<uint32_t*>(data) = 0x0100007Fu;  // 127.0.0.1
        return true;
    }

    FakeClient() { ++g_live; }
    ~FakeClient() { --g_live; }
};

}  // namespace

#ifndef FAKE_RTSP_NO_CREATE
KORB_EXPORT korb::IRTSP_Client* CreateDSR() {
    return new FakeClient;
}
#endif

KORB_EXPORT void ReleaseDSR(korb::IRTSP_Client* client) {
    delete static_cast<FakeClient*>(client);
}

// Objects created and not yet released.
KORB_EXPORT int FakeRtspLiveObjects() {
    return g_live.load();
}
