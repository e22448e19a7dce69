#pragma once
// The simulator's test interface for tests in another process (the Windows
// test programs under Wine, which cannot hold a simulator of their own): a
// second HTTP server on 127.0.0.1 that answers with JSON what RecorderSim
// offers in-process (request log, faults, state, settings, events). The
// routes are listed in README.md.
#include <memory>
#include <string>

#include "recorder_sim.h"

namespace korb::sim {

class SimControl {
public:
    explicit SimControl(RecorderSim* sim);
    ~SimControl();  // stops
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // Listens on address:port (0: an ephemeral port); false with the reason.
    bool Start(const std::string& address, int port, std::string* error);
    void Stop();
    int port() const;

    // The JSON forms of the records the routes exchange.
    static Json::Value LogEntryToJson(const LoggedRequest& request);
    // False with the reason for a member of the wrong type or an unknown match.
    static bool FaultFromJson(const Json::Value& json, Fault* fault, std::string* error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korb::sim
