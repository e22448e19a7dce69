#pragma once
// A dispatcher for unit tests that answers each command number with a result
// record the test prepared (or fails it), and records every request with a
// copy of its input record when the test asks for one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"

namespace korb::testing {

class ScriptedDispatcher final : public LAPI_Interface {
public:
    struct Call {
        int32_t command = 0;
        int32_t param1 = 0;
        int32_t channel = 0;
        int32_t stream = 0;
        std::string ip;
        int32_t port = 0;
        std::vector<uint8_t> input;  // copy of the Param2 record, when captured
    };

    ScriptedDispatcher() { previous_ = SetLAPIInterface(this); }
    ~ScriptedDispatcher() { SetLAPIInterface(previous_); }
    ScriptedDispatcher(const ScriptedDispatcher&) = delete;
    ScriptedDispatcher& operator=(const ScriptedDispatcher&) = delete;

    // Later runs of the command succeed with a copy of the record.
    template <class Record>
    void Answer(int32_t command, const Record& record) {
        std::lock_guard<std::mutex> lock(m_);
        auto& bytes = answers_[command];
        bytes.assign(reinterpret_cast<const uint8_t*>(&record),
                     reinterpret_cast<const uint8_t*>(&record) + sizeof(Record));
    }
    // Later runs of the command fail (also the default for unscripted ones).
    void Fail(int32_t command) {
        std::lock_guard<std::mutex> lock(m_);
        answers_.erase(command);
    }
    // Runs of the command keep a copy of `size` bytes at Param2.
    void CaptureInput(int32_t command, size_t size) {
        std::lock_guard<std::mutex> lock(m_);
        captures_[command] = size;
    }

    bool Execute(LapiRequest* request) override {
        std::lock_guard<std::mutex> lock(m_);
        Call call;
        call.command = request->Command;
        call.param1 = request->Param1;
        call.channel = request->Channel;
        call.stream = request->Stream;
        call.ip = request->IP;
        call.port = request->Port;
        auto capture = captures_.find(request->Command);
        if (capture != captures_.end() && request->Param2 != 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(request->Param2);
            call.input.assign(p, p + capture->second);
        }
        calls_.push_back(std::move(call));
        auto it = answers_.find(request->Command);
        if (it == answers_.end()) {
            return false;
        }
        void* result = std::calloc(1, it->second.size());
        std::memcpy(result, it->second.data(), it->second.size());
        request->SetResult(result);
        return true;
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    size_t Count(int32_t command) {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const Call& c : calls_) {
            n += c.command == command ? 1 : 0;
        }
        return n;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }

private:
    std::mutex m_;
    LAPI_Interface* previous_ = nullptr;
    std::map<int32_t, std::vector<uint8_t>> answers_;
    std::map<int32_t, size_t> captures_;
    std::vector<Call> calls_;
};

}  // namespace korb::testing
