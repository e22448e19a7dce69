#pragma once
// A dispatcher for the PTZ unit tests: records every request with the input
// record it pointed at, answers the focus and preset reads with chosen
// records, fails chosen commands, and counts calls that overlapped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"

namespace korb::testing {

struct PtzCall {
    int32_t command = 0;
    int32_t param1 = 0;
    uintptr_t param2 = 0;
    int32_t channel = 0;
    int32_t stream = 0;
    std::string ip;
    std::string user;
    std::string password;
    int32_t port = 0;
    PTZCtrlInput ctrl = {};  // command 433: the input as it was during the call
    FocusInfo focus = {};    // command 419
    std::string presetName;  // command 436 with a name
};

class PtzFakeDispatcher final : public LAPI_Interface {
public:
    PtzFakeDispatcher() { previous_ = SetLAPIInterface(this); }
    ~PtzFakeDispatcher() { SetLAPIInterface(previous_); }
    PtzFakeDispatcher(const PtzFakeDispatcher&) = delete;
    PtzFakeDispatcher& operator=(const PtzFakeDispatcher&) = delete;

    void FailCommand(int32_t command) {
        std::lock_guard<std::mutex> lock(m_);
        failing_.insert(command);
    }
    void SucceedAll() {
        std::lock_guard<std::mutex> lock(m_);
        failing_.clear();
    }
    void SetFocus(int32_t mode, int32_t scene) {
        std::lock_guard<std::mutex> lock(m_);
        focus_ = {mode, scene};
    }
    // The preset list of command 49: `nums` as the recorder's count and the
    // given entries (at most 256).
    void SetPresets(uint32_t nums, const std::vector<PresetInfo>& entries) {
        std::lock_guard<std::mutex> lock(m_);
        std::memset(&presets_, 0, sizeof(presets_));
        presets_.Nums = nums;
        for (size_t i = 0; i < entries.size() && i < kPresetCapacity; ++i) {
            presets_.PresetInfos[i] = entries[i];
        }
    }
    // Every call takes this long (to let concurrent callers overlap).
    void SetDelay(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }

    bool Execute(LapiRequest* request) override {
        const int now_active = ++active_;
        int seen = maxActive_.load();
        while (now_active > seen && !maxActive_.compare_exchange_weak(seen, now_active)) {
        }
        PtzCall call;
        call.command = request->Command;
        call.param1 = request->Param1;
        call.param2 = request->Param2;
        call.channel = request->Channel;
        call.stream = request->Stream;
        call.ip = request->IP;
        call.user = request->UserName;
        call.password = request->Password;
        call.port = request->Port;
        if (request->Command == 433 && request->Param2 != 0) {
            call.ctrl = *reinterpret_cast<const PTZCtrlInput*>(request->Param2);
        }
        if (request->Command == 419 && request->Param2 != 0) {
            call.focus = *reinterpret_cast<const FocusInfo*>(request->Param2);
        }
        if (request->Command == 436 && request->Param2 != 0) {
            call.presetName = reinterpret_cast<const char*>(request->Param2);
        }
        if (delayMs_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
        }
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            calls_.push_back(call);
            ok = failing_.count(request->Command) == 0;
            if (ok && request->Command == 418) {
                auto* result = Http_Request::NewResult<PTZGetFocusInfoResult>();
                result->Focus = focus_;
                request->SetResult(result);
            }
            if (ok && request->Command == 49) {
                auto* result = Http_Request::NewResult<GetPTZPresetsResult>();
                std::memcpy(result, &presets_, sizeof(presets_));
                request->SetResult(result);
            }
        }
        --active_;
        return ok;
    }

    std::vector<PtzCall> Calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    size_t Count(int32_t command) {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const PtzCall& c : calls_) {
            n += c.command == command ? 1 : 0;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }
    // The largest number of calls that were inside Execute at the same time.
    int MaxConcurrent() const { return maxActive_.load(); }

private:
    std::mutex m_;
    LAPI_Interface* previous_ = nullptr;
    std::set<int32_t> failing_;
    FocusInfo focus_ = {};
    GetPTZPresetsResult presets_ = {};
    std::vector<PtzCall> calls_;
    std::atomic<int> active_{0};
    std::atomic<int> maxActive_{0};
    std::atomic<long long> delayMs_{0};
};

}  // namespace korb::testing
