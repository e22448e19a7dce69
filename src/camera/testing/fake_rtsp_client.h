#pragma once
// An RTSP client library object and loader for unit tests: every call is
// recorded, results are chosen by the test.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/rtsp_client_api.h"
#include "stream/rtsp_loader.h"

namespace korb::testing {

class FakeRtspClient final : public IRTSP_Client {
public:
    struct StartCall {
        std::string url;
        std::string user;
        std::string password;
        uint32_t one = 0;
        uint32_t decodeFlags = 0;
        bool flag = true;
        CDURerIObjectCallback* callback = nullptr;
        uint32_t fifteen = 0;
    };
    struct ControlCall {
        uint32_t option = 0;
        std::vector<uint8_t> data;  // the bytes the option's data holds
    };

    void KORB_STDCALL Destroy(uint32_t) override {}
    bool KORB_STDCALL Start(const char* url, const char* user, const char* password, uint32_t one,
                            uint32_t decode_flags, bool flag, CDURerIObjectCallback* callback,
                            uint32_t fifteen) override {
        std::lock_guard<std::mutex> lock(m_);
        starts.push_back({url, user, password, one, decode_flags, flag, callback, fifteen});
        events.push_back("Start");
        return startResult;
    }
    bool KORB_STDCALL EnableDecode() override {
        std::lock_guard<std::mutex> lock(m_);
        ++enableDecodes;
        events.push_back("EnableDecode");
        return enableDecodeResult;
    }
    bool KORB_STDCALL Stop() override {
        std::lock_guard<std::mutex> lock(m_);
        ++stops;
        events.push_back("Stop");
        return stopResult;
    }
    bool KORB_STDCALL EnableAudio(bool on) override {
        std::lock_guard<std::mutex> lock(m_);
        audio.push_back(on);
        return enableAudioResult;
    }
    bool KORB_STDCALL Control(uint32_t option, void* data) override {
        std::lock_guard<std::mutex> lock(m_);
        ControlCall call;
        call.option = option;
        const size_t size = option == kRtspControlMac ? 6 : option == kRtspControlOption11 ? 1 : 0;
        if (data != nullptr && size != 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            call.data.assign(p, p + size);
        }
        controls.push_back(call);
        events.push_back("Control " + std::to_string(option));
        return true;
    }

    // Options of the Control calls, in order.
    std::vector<uint32_t> ControlOptions() {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<uint32_t> options;
        for (const ControlCall& c : controls) {
            options.push_back(c.option);
        }
        return options;
    }

    bool startResult = true;
    bool enableDecodeResult = true;
    bool stopResult = true;
    bool enableAudioResult = true;

    std::vector<StartCall> starts;
    std::vector<ControlCall> controls;
    std::vector<bool> audio;
    std::vector<std::string> events;  // every call, in order
    int enableDecodes = 0;
    int stops = 0;

private:
    std::mutex m_;
};

// Hands out one fake client and counts what comes back.
class FakeRtspLoader final : public IRTSP_Loader {
public:
    IRTSP_Client* Create() override {
        ++creates;
        return present ? &client : nullptr;
    }
    void Release(IRTSP_Client* released) override {
        if (released != nullptr) {
            ++releases;
            lastReleased = released;
            client.events.push_back("Release");
        }
    }
    bool Load() override { return present; }
    void Unload() override {}

    bool present = true;  // false: as if the library did not load
    FakeRtspClient client;
    int creates = 0;
    int releases = 0;
    IRTSP_Client* lastReleased = nullptr;
};

}  // namespace korb::testing
