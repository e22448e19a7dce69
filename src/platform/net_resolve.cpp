// The getaddrinfo walk of both systems; what differs is in net_system.h.
#include "platform/net.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net_system.h"

namespace korb {

bool ResolveTcp(const std::string& host, const std::string& port, AddressFamily family,
                std::vector<ResolvedAddress>* out, int* error) {
    if (out != nullptr) {
        out->clear();
    }
    if (!ResolverTakes(host, error)) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::kIPv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (error != nullptr) {
        *error = rc;
    }
    if (rc != 0) {
        return false;
    }
    bool any = false;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // Only the family asked for, whatever the resolver adds.
        if (hints.ai_family != AF_UNSPEC && ai->ai_family != hints.ai_family) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = nullptr;
        if (ai->ai_family == AF_INET) {
            where = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        } else if (ai->ai_family == AF_INET6) {
            where = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        } else {
            continue;
        }
        if (::inet_ntop(ai->ai_family, where, text, sizeof(text)) == nullptr) {
            continue;
        }
        any = true;
        if (out != nullptr) {
            ResolvedAddress a;
            a.family = ai->ai_family;
            a.numeric = text;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(ai->ai_addr);
            a.raw.assign(bytes, bytes + ai->ai_addrlen);
            out->push_back(std::move(a));
        }
    }
    ::freeaddrinfo(list);
    if (!any && error != nullptr) {
        *error = NoAddressError();
    }
    return any;
}

}  // namespace korb
