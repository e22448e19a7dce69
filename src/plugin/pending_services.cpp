// TEMPORARY, module only: stand-ins for the dispatcher accessor and the socket
// layer until their real definitions land in korb_core. Every one is weak, so
// a real definition linked into the module replaces it; this file goes as
// soon as both are there. The dispatcher is absent (every LAPI exchange
// fails) and every name resolution fails.
#include <string>
#include <vector>

#include "lapi/lapi_interface.h"
#include "platform/net.h"

#define KORB_PENDING __attribute__((weak))

namespace korb {

KORB_PENDING LAPI_Interface* GetLAPIInterface() {
    return nullptr;
}

KORB_PENDING LAPI_Interface* SetLAPIInterface(LAPI_Interface*) {
    return nullptr;
}

KORB_PENDING bool ResolveTcp(const std::string&, const std::string&, AddressFamily,
                             std::vector<ResolvedAddress>*, int* error) {
    if (error != nullptr) {
        *error = -1;
    }
    return false;
}

KORB_PENDING TcpSocket::~TcpSocket() {}
KORB_PENDING bool TcpSocket::Open(int) {
    return false;
}
KORB_PENDING bool TcpSocket::Connect(const ResolvedAddress&, uint32_t) {
    return false;
}
KORB_PENDING void TcpSocket::ShutdownBoth() {}
KORB_PENDING void TcpSocket::Close() {}
KORB_PENDING int LastSocketError() {
    return 0;
}

}  // namespace korb
