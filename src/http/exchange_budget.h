#pragma once
// One login's exchanges with its recorder, on the thread that runs the login:
// together they end within the login's bound, and once one of them has run
// out of time the login's later ones to that recorder are not sent (they
// fail at once, as a failed exchange does). So a recorder that stops
// answering half-way through costs a login one time-out, not one per query.
// The host's calls right after the login belong to it (the camera list a
// host asks for next): for as long as a login's bound after it ended, the
// device caches do not ask a recorder that ran out of time in it.
#include <cstdint>
#include <string>

#include "http/http_request.h"

namespace korb {

class LoginExchangeBudget {
public:
    // Opens the budget on this thread for the recorder at address and port;
    // while one is open, an inner one changes nothing. Closing a budget that
    // ran out of time keeps the caches from asking the recorder for bound_ms.
    LoginExchangeBudget(const std::string& address, int32_t port, uint32_t bound_ms);
    ~LoginExchangeBudget();
    LoginExchangeBudget(const LoginExchangeBudget&) = delete;
    LoginExchangeBudget& operator=(const LoginExchangeBudget&) = delete;

    // An exchange of this login ran out of time.
    bool TimedOut() const { return timedOut_; }

private:
    friend bool ExchangeMayGo(const Http_Request& request, uint32_t* timeout_ms);
    friend void ExchangeTimedOut(const Http_Request& request);
    friend uint32_t LoginTimeLeftMs(uint32_t fallback_ms);
    friend bool RecorderMayBeAsked(const std::string& address, int32_t port);

    bool Covers(const Http_Request& request) const;
    uint64_t LeftMs() const;

    std::string address_;
    int32_t port_ = 0;
    uint32_t boundMs_ = 0;
    uint64_t deadline_ = 0;  // tick
    bool timedOut_ = false;
    bool active_ = false;  // the outermost one on its thread
};

// For the transport's ordinary exchanges. False, after a line, when the login
// open on this thread has already had an exchange with this recorder run out
// of time or its bound is used up; otherwise *timeout_ms is cut to what is
// left of that bound.
bool ExchangeMayGo(const Http_Request& request, uint32_t* timeout_ms);
// The exchange with request's recorder ran out of time.
void ExchangeTimedOut(const Http_Request& request);
// What is left of the bound of the login open on this thread (at least 1),
// or fallback_ms when none is open.
uint32_t LoginTimeLeftMs(uint32_t fallback_ms);
// For the device caches. False, after a line, while the recorder ran out of
// time in a login that ended less than that login's bound ago (a login to it
// open on this thread asks it again).
bool RecorderMayBeAsked(const std::string& address, int32_t port);

}  // namespace korb
