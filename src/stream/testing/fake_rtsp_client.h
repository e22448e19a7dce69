#pragma once
// An RTSP client library object and loader for unit tests: every call is
// recorded, results are chosen by the test. The fields below are read by
// tests after the calls; what other threads call while a test looks goes
// through the locked accessors.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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
        // The bytes the option's data holds: the MAC (1), the byte (11), the
        // decode flags (14), the packet's bytes (6).
        std::vector<uint8_t> data;
        const uint8_t* packet = nullptr;  // 6: the packet's data pointer
        std::thread::id thread;
    };

    void KORB_STDCALL Destroy(uint32_t) override {}
    bool KORB_STDCALL Start(const char* url, const char* user, const char* password, uint32_t one,
                            uint32_t decode_flags, bool flag, CDURerIObjectCallback* callback,
                            uint32_t fifteen) override {
        std::lock_guard<std::mutex> lock(m_);
        const std::string text = url != nullptr ? url : "";
        starts.push_back({text, user != nullptr ? user : "", password != nullptr ? password : "",
                          one, decode_flags, flag, callback, fifteen});
        events.push_back("Start");
        // The real library opens only what looks like an RTSP URL.
        if (startOnlyRtspUrls && text.rfind("rtsp://", 0) != 0) {
            return false;
        }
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
        std::unique_lock<std::mutex> lock(m_);
        ControlCall call;
        call.option = option;
        call.thread = std::this_thread::get_id();
        if (data != nullptr) {
            if (option == kRtspControlSendAudio) {
                const auto* packet = static_cast<const RtspAudioPacket*>(data);
                call.packet = packet->data;
                call.data.assign(packet->data, packet->data + packet->length);
            } else {
                const size_t size = option == kRtspControlMac           ? 6
                                    : option == kRtspControlOption11    ? 1
                                    : option == kRtspControlDecodeFlags ? 4
                                                                        : 0;
                const auto* p = static_cast<const uint8_t*>(data);
                call.data.assign(p, p + size);
            }
        }
        controls.push_back(call);
        events.push_back("Control " + std::to_string(option));
        changed_.notify_all();
        if (controlThrows) {
            throw std::runtime_error("library fault");
        }
        if (option == kRtspControlSendAudio) {
            ++inSend_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holdSends_; });
            --inSend_;
        }
        if (option == kRtspControlLocalAddress) {
            if (!answerLocalAddress || data == nullptr) {
                return false;
            }
            const uint8_t address[4] = {192, 168, 1, 20};
            std::memcpy(data, address, sizeof(address));
        }
        return option == kRtspControlTwoWayAudioOn ? twoWayOnResult : true;
    }

    // Copies, under the lock.
    std::vector<ControlCall> Controls() {
        std::lock_guard<std::mutex> lock(m_);
        return controls;
    }
    std::vector<uint32_t> ControlOptions() {
        std::vector<uint32_t> options;
        for (const ControlCall& c : Controls()) {
            options.push_back(c.option);
        }
        return options;
    }
    std::vector<ControlCall> Sends() {
        std::vector<ControlCall> sends;
        for (const ControlCall& c : Controls()) {
            if (c.option == kRtspControlSendAudio) {
                sends.push_back(c);
            }
        }
        return sends;
    }
    int Count(uint32_t option) {
        int n = 0;
        for (const ControlCall& c : Controls()) {
            n += c.option == option ? 1 : 0;
        }
        return n;
    }
    std::vector<bool> AudioSwitches() {
        std::lock_guard<std::mutex> lock(m_);
        return audio;
    }

    // Sends block inside Control 6 while held.
    void HoldSends(bool hold) {
        std::lock_guard<std::mutex> lock(m_);
        holdSends_ = hold;
        changed_.notify_all();
    }
    // Wait (5 s at most) until count sends came in, or until one is inside
    // Control 6.
    bool WaitSends(size_t count) {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            size_t n = 0;
            for (const ControlCall& c : controls) {
                n += c.option == kRtspControlSendAudio ? 1 : 0;
            }
            return n >= count;
        });
    }
    bool WaitInSend() {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return inSend_ > 0; });
    }

    bool startResult = true;
    bool startOnlyRtspUrls = false;  // true: Start answers false for a URL not "rtsp://..."
    bool enableDecodeResult = true;
    bool stopResult = true;
    bool enableAudioResult = true;
    bool twoWayOnResult = true;      // the answer to Control 4
    bool answerLocalAddress = true;  // Control 7 gives 192.168.1.20
    bool controlThrows = false;      // Control records the call, then throws

    std::vector<StartCall> starts;
    std::vector<ControlCall> controls;
    std::vector<bool> audio;
    std::vector<std::string> events;  // every call, in order
    int enableDecodes = 0;
    int stops = 0;

private:
    std::mutex m_;
    std::condition_variable changed_;
    bool holdSends_ = false;
    int inSend_ = 0;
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
