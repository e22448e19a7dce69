#pragma once
// A LoginInfo the way the host fills one.
#include <cstdint>
#include <string>

#include "host_api/host_records.h"

namespace korb::host {

// Constructor defaults, then the address, port, credentials and channel
// designation (not copied: the text must outlive every use of the record).
LoginInfo MakeLogin(const std::string& address, int32_t port, const std::string& user,
                    const std::string& password, const char* channel_name = nullptr);

}  // namespace korb::host
