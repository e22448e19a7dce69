#pragma once
// The library's per-camera object behind IRTSP_Client.
#include <cstdint>
#include <memory>
#include <mutex>

#include "backchannel.h"
#include "stream/rtsp_client_api.h"
#include "stream_worker.h"

namespace korb::rtsp {

class RTSP_Client_Imp final : public IRTSP_Client {
public:
    RTSP_Client_Imp() = default;
    ~RTSP_Client_Imp();

    void KORB_STDCALL Destroy(uint32_t flags) override;
    bool KORB_STDCALL Start(const char* url, const char* user, const char* password, uint32_t one,
                            uint32_t decodeFlags, bool flag, CDURerIObjectCallback* callback,
                            uint32_t fifteen) override;
    bool KORB_STDCALL EnableDecode() override;
    bool KORB_STDCALL Stop() override;
    bool KORB_STDCALL EnableAudio(bool on) override;
    bool KORB_STDCALL Control(uint32_t option, void* data) override;

private:
    bool StartStream(const char* url, const char* user, const char* password, uint32_t decodeFlags,
                     CDURerIObjectCallback* callback);
    bool StopStream();
    bool ControlOption(uint32_t option, void* data);
    // True on the stream's worker thread, i.e. inside one of our callbacks.
    bool InCallback() const;

    // Serialises Start, Stop and Destroy on host threads; worker_ is only
    // touched under it. Never taken on the worker thread: a callback may call
    // Control, EnableAudio, EnableDecode and Stop, which then work without it.
    std::mutex lifecycle_;
    StreamControls controls_;
    std::unique_ptr<StreamWorker> worker_;
    // The running worker, for Stop from inside its own callback (it cannot be
    // freed while that callback runs).
    std::atomic<StreamWorker*> live_{nullptr};
    // A stream was started and has not been asked to stop.
    std::atomic<bool> running_{false};

    std::mutex settingsLock_;
    uint8_t mac_[6] = {};
    bool macKnown_ = false;
    uint8_t option11_ = 0;

    Backchannel backchannel_;  // two-way audio, options 4 to 6
};

}  // namespace korb::rtsp
