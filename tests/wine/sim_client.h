#pragma once
// The recorder simulator that runs beside a Windows test program: the native
// korb-recorder-sim started with "--control-port 0 -- PROGRAM", which hands
// its ports to the program in KORB_SIM_PORT and KORB_SIM_CONTROL_PORT. This
// client speaks the simulator's control interface (JSON over HTTP on
// 127.0.0.1) on plain sockets, so that it shares nothing with the transport
// under test.
#include <json/value.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace korb::wine {

// One request as the simulator logged it.
struct LoggedRequest {
    std::string method;
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in received order
    std::string body;
    bool authenticated = false;
    int status = 0;

    // First value of a header (name compared without case); empty when absent.
    std::string Header(const std::string& name) const;
};

class SimClient {
public:
    // Reads the ports from the environment and the credentials from the
    // simulator; ok() is false (with error()) when either is missing.
    SimClient();

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // A control request; false (with error()) unless it answered 200 with JSON.
    bool Call(const std::string& method, const std::string& path, const Json::Value& body,
              Json::Value* answer = nullptr);

    std::vector<LoggedRequest> Log();
    bool ClearLog();
    // Requests of path (empty: any) with method (empty: any) logged within the time-out.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout,
                         const std::string& path = "", const std::string& method = "");
    // A fault in the simulator's own terms (members as RecorderSim's Fault).
    bool AddFault(const Json::Value& fault);
    bool Settings(const Json::Value& settings);
    Json::Value State();
    Json::Value Channel(int channel);
    bool SetRecordStatus(int channel, int status);

private:
    bool ok_ = false;
    std::string error_;
    int port_ = 0;
    int control_port_ = 0;
    std::string user_;
    std::string password_;
};

}  // namespace korb::wine
