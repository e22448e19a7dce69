#include "http/exchange_budget.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace korb {
namespace {

thread_local LoginExchangeBudget* t_budget = nullptr;

// Recorders ("address:port") that ran out of time in a login, and the tick
// its bound ends at.
std::mutex g_unanswered_mutex;
std::map<std::string, uint64_t> g_unanswered;

std::string RecorderKey(const std::string& address, int32_t port) {
    return address + ":" + std::to_string(port);
}

// True while a login that ran out of time with the recorder is not over.
bool RecentlyUnanswered(const std::string& key) {
    const uint64_t now = GetTickCount64();
    std::lock_guard<std::mutex> lock(g_unanswered_mutex);
    for (auto it = g_unanswered.begin(); it != g_unanswered.end();) {
        it = it->second <= now ? g_unanswered.erase(it) : std::next(it);
    }
    return g_unanswered.count(key) != 0;
}

}  // namespace

LoginExchangeBudget::LoginExchangeBudget(const std::string& address, int32_t port,
                                         uint32_t bound_ms)
    : address_(address), port_(port), boundMs_(bound_ms), deadline_(GetTickCount64() + bound_ms) {
    if (t_budget == nullptr) {
        t_budget = this;
        active_ = true;
    }
}

LoginExchangeBudget::~LoginExchangeBudget() {
    if (!active_) {
        return;
    }
    t_budget = nullptr;
    if (timedOut_) {
        std::lock_guard<std::mutex> lock(g_unanswered_mutex);
        uint64_t& until = g_unanswered[RecorderKey(address_, port_)];
        until = std::max(until, GetTickCount64() + boundMs_);
    }
}

bool LoginExchangeBudget::Covers(const Http_Request& request) const {
    return request.Port == port_ && address_ == FieldText(request.IP);
}

uint64_t LoginExchangeBudget::LeftMs() const {
    const uint64_t now = GetTickCount64();
    return now < deadline_ ? deadline_ - now : 0;
}

bool ExchangeMayGo(const Http_Request& request, uint32_t* timeout_ms) {
    LoginExchangeBudget* budget = t_budget;
    if (budget == nullptr || !budget->Covers(request)) {
        return true;
    }
    const uint64_t left = budget->LeftMs();
    if (budget->timedOut_ || left == 0) {
        DebugPrint(
            L"[DX-KORB] Not sent: the recorder %S:%d did not answer in time earlier in "
            L"this login\n",
            budget->address_.c_str(), static_cast<int>(budget->port_));
        return false;
    }
    *timeout_ms = static_cast<uint32_t>(std::min<uint64_t>(*timeout_ms, left));
    return true;
}

void ExchangeTimedOut(const Http_Request& request) {
    LoginExchangeBudget* budget = t_budget;
    if (budget != nullptr && budget->Covers(request)) {
        budget->timedOut_ = true;
    }
}

uint32_t LoginTimeLeftMs(uint32_t fallback_ms) {
    const LoginExchangeBudget* budget = t_budget;
    if (budget == nullptr) {
        return fallback_ms;
    }
    return static_cast<uint32_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(budget->LeftMs(), UINT32_MAX)));
}

bool RecorderMayBeAsked(const std::string& address, int32_t port) {
    const LoginExchangeBudget* budget = t_budget;
    if (budget != nullptr && budget->address_ == address && budget->port_ == port) {
        return true;
    }
    if (!RecentlyUnanswered(RecorderKey(address, port))) {
        return true;
    }
    DebugPrint(
        L"[DX-KORB] Not sent: the recorder %S:%d did not answer in time in a login just "
        L"now\n",
        address.c_str(), static_cast<int>(port));
    return false;
}

}  // namespace korb
