/*
 * Drives a recorder simulator over hand-written HTTP on the loopback address and turns its JSON
 * answers into values. The constructor reads both ports from the environment, then fetches the
 * settings to learn the user and password. The public requests all go through Call, which renders
 * the body, lets Exchange send it on a connection of its own, and checks the status line and the
 * JSON. A failed Call leaves its reason in error_, and a later success does not clear it, so the
 * text counts only right after a failure.
 */
#include "sim_client.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/testing/test_sockets.h"

namespace korb::wine {
namespace {

namespace ts = korb::testing;

// The longest a control request may take: the simulator bounds its waits at 30 s.
constexpr int kExchangeMs = 35000;

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 127 can be, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Gives 0 for an unset variable and for text that does not start with a number; the constructor
// takes both as missing.
int PortFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : 0;
}

// One HTTP/1.1 exchange with Connection: close; the whole answer, or false.
bool Exchange(int port, const std::string& request, std::string* answer) {
    const int fd = ts::OpenSocket(AF_INET);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    // send may take only part of the request, so the loop goes on from the first unsent byte.
    for (size_t sent = 0; ok && sent < request.size();) {
        const int n = static_cast<int>(send(
            fd, request.data() + sent, static_cast<int>(request.size() - sent), ts::kSendFlags));
        ok = n > 0;
        sent += ok ? static_cast<size_t>(n) : 0;
    }
    // The end of the answer is the peer's close, not a Content-Length, so the request must ask for
    // Connection: close or this would wait until the time-out.
    while (ok) {
        // The limit applies to each wait for data and starts anew after every piece received.
        if (ts::WaitReadable(fd, kExchangeMs) <= 0) {
            ok = false;
            break;
        }
        char buffer[8192];
        const int n = static_cast<int>(recv(fd, buffer, sizeof(buffer), 0));
        // ok stays true here; Call judges what arrived by its status line and JSON.
        if (n <= 0) {
            break;
        }
        answer->append(buffer, static_cast<size_t>(n));
    }
    ts::CloseSocket(fd);
    return ok;
}

// An empty indentation makes the writer put the whole document on one line.
std::string Render(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool Parse(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// Percent-encodes a query value so that characters such as & or = cannot end it early. For
// example, & is 0x26, so its two halves pick "2" and "6" and give %26. The unsigned loop variable
// keeps both indexes within 0 to 15 for bytes above 127.
std::string Query(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string LoggedRequest::Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (SameText(n, name)) {
            return v;
        }
    }
    return std::string();
}

SimClient::SimClient() {
    port_ = PortFromEnvironment("KORB_SIM_PORT");
    control_port_ = PortFromEnvironment("KORB_SIM_CONTROL_PORT");
    if (port_ <= 0 || control_port_ <= 0) {
        error_ =
            "KORB_SIM_PORT and KORB_SIM_CONTROL_PORT are not set: run the program with "
            "korb-recorder-sim --port 0 --control-port 0 -- PROGRAM";
        return;
    }
    Json::Value settings;
    // ok_ is still false here and Call has already set error_.
    if (!Call("GET", "/settings", Json::Value(), &settings)) {
        return;
    }
    user_ = settings["User"].asString();
    password_ = settings["Password"].asString();
    ok_ = true;
}

bool SimClient::Call(const std::string& method, const std::string& path, const Json::Value& body,
                     Json::Value* answer) {
    // A null body sends no content, while an empty object is not null and goes out as {}.
    const std::string content = body.isNull() ? std::string() : Render(body);
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control_port_) +
                          "\r\nConnection: close\r\n";
    if (!content.empty()) {
        request += "Content-Type: application/json\r\n";
    }
    request += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
    std::string raw;
    if (!Exchange(control_port_, request, &raw)) {
        error_ = method + " " + path + ": no answer from the simulator's control port";
        return false;
    }
    // Without a blank line after the headers the text stays empty, fails to parse, and the call is
    // reported as failed.
    const size_t head_end = raw.find("\r\n\r\n");
    const std::string text =
        head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
    Json::Value parsed;
    // The 13 characters compared include the space after 200; an answer shorter than that does not
    // match either.
    if (raw.compare(0, 13, "HTTP/1.1 200 ") != 0 || !Parse(text, &parsed)) {
        error_ = method + " " + path + ": " + raw.substr(0, raw.find("\r\n")) + " " + text;
        return false;
    }
    // The caller's value is written only on success, so after a failure it keeps what it held.
    if (answer != nullptr) {
        *answer = parsed;
    }
    return true;
}

// An empty result means either an empty log or a failed request.
std::vector<LoggedRequest> SimClient::Log() {
    std::vector<LoggedRequest> log;
    Json::Value entries;
    if (!Call("GET", "/log", Json::Value(), &entries)) {
        return log;
    }
    for (const Json::Value& e : entries) {
        LoggedRequest r;
        r.method = e["Method"].asString();
        r.target = e["Target"].asString();
        r.path = e["Path"].asString();
        // Each header arrives as a two-element array, name first, which keeps order and repeated
        // names.
        for (const Json::Value& h : e["Headers"]) {
            r.headers.emplace_back(h[0].asString(), h[1].asString());
        }
        r.body = e["Body"].asString();
        r.authenticated = e["Authenticated"].asBool();
        r.status = e["Status"].asInt();
        log.push_back(std::move(r));
    }
    return log;
}

bool SimClient::ClearLog() {
    return Call("DELETE", "/log", Json::Value());
}

// The simulator does the waiting, so this blocks in a single request. False means a failed request
// or a count not reached in time; the latter sets no error text. The timeout has to stay below
// kExchangeMs, or the socket wait could give up first.
bool SimClient::WaitForRequests(size_t count, std::chrono::milliseconds timeout,
                                const std::string& path, const std::string& method) {
    Json::Value answer;
    return Call("GET",
                "/wait?count=" + std::to_string(count) +
                    "&timeout_ms=" + std::to_string(timeout.count()) + "&path=" + Query(path) +
                    "&method=" + Query(method),
                Json::Value(), &answer) &&
           answer["Reached"].asBool();
}

bool SimClient::AddFault(const Json::Value& fault) {
    return Call("POST", "/faults", fault);
}

bool SimClient::Settings(const Json::Value& settings) {
    return Call("PUT", "/settings", settings);
}

// A null value tells the caller that the request failed.
Json::Value SimClient::State() {
    Json::Value state;
    return Call("GET", "/state", Json::Value(), &state) ? state : Json::Value();
}

Json::Value SimClient::Channel(int channel) {
    Json::Value out;
    return Call("GET", "/channels/" + std::to_string(channel), Json::Value(), &out) ? out
                                                                                    : Json::Value();
}

bool SimClient::SetRecordStatus(int channel, int status) {
    Json::Value body(Json::objectValue);
    body["Status"] = status;
    return Call("PUT", "/channels/" + std::to_string(channel) + "/record-status", body);
}

}  // namespace korb::wine
