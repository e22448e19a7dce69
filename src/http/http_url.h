#pragma once
// The recorder URL as the transport sends it: the record's address and port
// always win over the URL's own host and port.
#include <string>

#include "http/http_request.h"

namespace korb {

// Resolves the record's IP with its Port (any address family) and rebuilds
// url with the first IPv4 or IPv6 result and Port. An IPv6 address is put in
// square brackets. Empty when the address cannot be resolved; the numeric
// address alone when url has no "://".
std::wstring ResolveUrl(const std::wstring& url, const Http_Request& request);

struct SplitUrl {
    std::string server;  // host name or numeric address, IPv6 without brackets
    std::string object;  // path with any query; "/" when the url has none
    int port = 0;
};

// Splits "http://server[:port][/object]"; the port stays preset_port when the
// url gives none. False for anything else.
bool SplitHttpUrl(const std::wstring& url, int preset_port, SplitUrl* out);

}  // namespace korb
