#pragma once
// What the resolver needs of each system, one definition per system
// (net.cpp, net_win.cpp); the getaddrinfo walk itself is net_resolve.cpp.
#include <string>

namespace korb {

// False, with the system's code in *error, when this system cannot resolve
// host at all.
bool ResolverTakes(const std::string& host, int* error);

// The system's code for a name that gave no usable address.
int NoAddressError();

}  // namespace korb
