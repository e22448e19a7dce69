#pragma once
// What reached the simulated recorder: requests it carried out (with valid
// credentials), leaving out the 401 rounds of the Digest exchange.
#include <cstddef>
#include <string>

#include "recorder_sim.h"

namespace korb::testing {

inline size_t Served(const sim::RecorderSim& sim, const std::string& path,
                     const std::string& method = std::string()) {
    size_t n = 0;
    for (const sim::LoggedRequest& r : sim.Log()) {
        if (r.authenticated && r.path == path && (method.empty() || r.method == method)) {
            ++n;
        }
    }
    return n;
}

constexpr char kLapi[] = "/LAPI/V1.0";

}  // namespace korb::testing
