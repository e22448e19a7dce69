#include "http/http_url.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/net.h"
#include "platform/text.h"

namespace korb {

std::wstring ResolveUrl(const std::wstring& url, const Http_Request& request) {
    std::vector<ResolvedAddress> addresses;
    const std::string host = FieldText(request.IP);
    if (!ResolveTcp(host, std::to_string(request.Port), AddressFamily::kAny, &addresses) ||
        addresses.empty()) {
        return std::wstring();
    }
    const ResolvedAddress& first = addresses.front();
    std::wstring numeric = Widen(first.numeric.substr(0, 64));
    if (first.family != 0 && numeric.find(L':') != std::wstring::npos) {
        numeric = L"[" + numeric + L"]";
    }
    size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos) {
        return numeric;
    }
    size_t rest = url.find(L'/', scheme + 3);
    std::wstring out = url.substr(0, scheme + 3) + numeric + L":" + std::to_wstring(request.Port);
    if (rest != std::wstring::npos) {
        out += url.substr(rest);
    }
    return out;
}

bool SplitHttpUrl(const std::wstring& wide_url, int preset_port, SplitUrl* out) {
    const std::string url = Narrow(wide_url);
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    std::string name = url.substr(0, scheme);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name != "http") {
        return false;
    }
    size_t host_start = scheme + 3;
    size_t path = url.find_first_of("/?", host_start);
    std::string authority =
        url.substr(host_start, path == std::string::npos ? std::string::npos : path - host_start);
    std::string object = path == std::string::npos ? "/" : url.substr(path);
    if (object[0] == '?') {
        object.insert(object.begin(), '/');
    }
    if (authority.find('@') != std::string::npos) {
        return false;
    }
    std::string server;
    std::string port_text;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        server = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return false;
            }
            port_text = after.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        server = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = authority.substr(colon + 1);
        }
    }
    if (server.empty()) {
        return false;
    }
    int port = preset_port;
    if (!port_text.empty()) {
        if (port_text.size() > 5) {
            return false;
        }
        port = 0;
        for (char c : port_text) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            port = port * 10 + (c - '0');
        }
    }
    if (port <= 0 || port > 65535) {
        return false;
    }
    if (out != nullptr) {
        out->server = server;
        out->object = object;
        out->port = port;
    }
    return true;
}

}  // namespace korb
