#include "rtsp_client_imp.h"

#include <cstring>
#include <exception>
#include <new>

#include "rtsp_log.h"

namespace korb::rtsp {
namespace {

// No exception leaves a slot: each body runs inside this guard.
template <typename Body>
bool Guarded(const char* slot, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        Log("%s failed: %s", slot, e.what());
    } catch (...) {
        Log("%s failed", slot);
    }
    return false;
}

}  // namespace

RTSP_Client_Imp::~RTSP_Client_Imp() {
    Guarded("release", [this] { return StopStream(); });
}

bool RTSP_Client_Imp::InCallback() const {
    return controls_.workerThread.load() == std::this_thread::get_id();
}

void KORB_STDCALL RTSP_Client_Imp::Destroy(uint32_t flags) {
    if (InCallback()) {
        // Freeing the object under its own worker would pull the thread's
        // state away: stop the stream and keep the object.
        Log("object released from its own callback; kept");
        running_ = false;
        live_.load()->RequestStop();
        return;
    }
    Guarded("Destroy", [this] { return StopStream(); });
    if ((flags & 1) != 0) {
        delete this;
    }
}

bool KORB_STDCALL RTSP_Client_Imp::Start(const char* url, const char* user, const char* password,
                                         uint32_t one, uint32_t decodeFlags, bool flag,
                                         CDURerIObjectCallback* callback, uint32_t fifteen) {
    (void)one, (void)flag, (void)fifteen;  // fixed values of the plug-in, no meaning here
    return Guarded("Start",
                   [&] { return StartStream(url, user, password, decodeFlags, callback); });
}

bool RTSP_Client_Imp::StartStream(const char* url, const char* user, const char* password,
                                  uint32_t decodeFlags, CDURerIObjectCallback* callback) {
    if (InCallback()) {
        Log("Start from the stream's own callback refused");
        return false;
    }
    std::lock_guard<std::mutex> lock(lifecycle_);
    if (running_) {
        Log("Start: a stream is running already");
        return false;
    }
    if (worker_) {
        // Stopped from inside a callback earlier: the thread is ending.
        worker_->Join();
        live_ = nullptr;
        worker_.reset();
    }
    if (url == nullptr || *url == '\0' || callback == nullptr) {
        Log("Start: %s", callback == nullptr ? "no callback object" : "no URL");
        return false;
    }
    RtspTarget target;
    if (!BuildRtspTarget(url, user != nullptr ? user : "", password != nullptr ? password : "",
                         &target)) {
        Log("Start: not an RTSP URL");
        return false;
    }
    controls_.decodeFlags = decodeFlags;
    controls_.decodeEnabled = false;
    controls_.localAddressKnown = false;
    Log("Start %s (%s)", target.safeUrl.c_str(), (decodeFlags & kRtspDecodeYuv) ? "YUV" : "RGB");
    // Set before the thread runs: its first callbacks may already call Stop.
    worker_ = std::make_unique<StreamWorker>(target, callback, &controls_);
    live_ = worker_.get();
    running_ = true;
    if (!worker_->Start()) {
        running_ = false;
        live_ = nullptr;
        worker_.reset();
        Log("Start %s failed", target.safeUrl.c_str());
        return false;
    }
    backchannel_.SetStream(url, user, password);
    return true;
}

bool KORB_STDCALL RTSP_Client_Imp::EnableDecode() {
    controls_.decodeEnabled = true;
    return running_.load();
}

bool KORB_STDCALL RTSP_Client_Imp::Stop() {
    if (InCallback()) {
        // From inside a callback: nothing more is delivered once it returns.
        bool wasRunning = running_.exchange(false);
        live_.load()->RequestStop();
        return wasRunning;
    }
    return Guarded("Stop", [this] { return StopStream(); });
}

bool RTSP_Client_Imp::StopStream() {
    std::lock_guard<std::mutex> lock(lifecycle_);
    bool wasRunning = running_.exchange(false);
    backchannel_.ForgetStream();
    if (worker_) {
        worker_->RequestStop();
        worker_->Join();
        live_ = nullptr;
        worker_.reset();
    }
    controls_.decodeEnabled = false;
    return wasRunning;
}

bool KORB_STDCALL RTSP_Client_Imp::EnableAudio(bool on) {
    controls_.audioEnabled = on;
    Log("audio %s", on ? "on" : "off");
    return true;
}

bool KORB_STDCALL RTSP_Client_Imp::Control(uint32_t option, void* data) {
    return Guarded("Control", [&] { return ControlOption(option, data); });
}

bool RTSP_Client_Imp::ControlOption(uint32_t option, void* data) {
    switch (option) {
        case kRtspControlMac: {
            if (data == nullptr) {
                return false;
            }
            std::lock_guard<std::mutex> lock(settingsLock_);
            memcpy(mac_, data, sizeof mac_);
            macKnown_ = true;
            return true;
        }
        case kRtspControlOption11: {
            if (data == nullptr) {
                return false;
            }
            std::lock_guard<std::mutex> lock(settingsLock_);
            option11_ = *static_cast<const uint8_t*>(data);
            return true;
        }
        case kRtspControlDecodeFlags: {
            if (data == nullptr) {
                return false;
            }
            uint32_t flags = 0;
            memcpy(&flags, data, sizeof flags);
            controls_.decodeFlags = flags;
            Log("decode %s", (flags & kRtspDecodeYuv) ? "YUV" : "RGB");
            return true;
        }
        case kRtspControlLocalAddress: {
            if (data == nullptr || !controls_.localAddressKnown) {
                return false;
            }
            uint32_t address = controls_.localAddress;
            memcpy(data, &address, sizeof address);
            return true;
        }
        case kRtspControlTwoWayAudioOn:
            return backchannel_.Open();
        case kRtspControlTwoWayAudioOff:
            return backchannel_.Close();
        case kRtspControlSendAudio:
            return backchannel_.Send(static_cast<const RtspAudioPacket*>(data));
        default:
            Log("Control %u: unknown option", option);
            return false;
    }
}

}  // namespace korb::rtsp
