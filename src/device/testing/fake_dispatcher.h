#pragma once
// A dispatcher for unit tests: answers command 407 with a chosen channel list
// or fails it with a chosen status code, and records every request.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"

namespace korb::testing {

class FakeDispatcher final : public LAPI_Interface {
public:
    struct Call {
        int32_t command;
        std::string ip;
        std::string user;
        std::string password;
        int32_t port;
    };

    FakeDispatcher() { previous_ = SetLAPIInterface(this); }
    ~FakeDispatcher() { SetLAPIInterface(previous_); }
    FakeDispatcher(const FakeDispatcher&) = delete;
    FakeDispatcher& operator=(const FakeDispatcher&) = delete;

    // Every later 407 succeeds with a list of `online` channels named after
    // their number (and `nums` as the count, -1: the same as online).
    void Succeed(int online, int nums = -1) {
        std::lock_guard<std::mutex> lock(m_);
        succeed_ = true;
        std::memset(&list_, 0, sizeof(list_));
        list_.Nums = nums < 0 ? online : nums;
        for (int i = 0; i < online && i < static_cast<int>(kChannelDetailCapacity); ++i) {
            list_.DetailInfos[i].ID = i + 1;
            list_.DetailInfos[i].Status = 1;
            std::snprintf(list_.DetailInfos[i].Name, sizeof(list_.DetailInfos[i].Name), "Camera %d",
                          i + 1);
        }
    }
    // Every later command fails; the request carries this status code.
    void Fail(int32_t status_code) {
        std::lock_guard<std::mutex> lock(m_);
        succeed_ = false;
        statusCode_ = status_code;
    }
    // Runs inside Execute before the answer (to block it, for instance).
    void SetHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_);
        hook_ = std::move(hook);
    }

    bool Execute(LapiRequest* request) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            calls_.push_back({request->Command, request->IP, request->UserName, request->Password,
                              request->Port});
            hook = hook_;
        }
        if (hook) {
            hook();
        }
        std::lock_guard<std::mutex> lock(m_);
        if (!succeed_ || request->Command != 407) {
            request->StatusCode = statusCode_;
            return false;
        }
        auto* result = Http_Request::NewResult<GetChannelDetailInfosResult>();
        std::memcpy(result, &list_, sizeof(list_));
        request->SetResult(result);
        return true;
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_.size();
    }

private:
    std::mutex m_;
    LAPI_Interface* previous_ = nullptr;
    bool succeed_ = false;
    int32_t statusCode_ = 0;
    GetChannelDetailInfosResult list_ = {};
    std::vector<Call> calls_;
    std::function<void()> hook_;
};

}  // namespace korb::testing
