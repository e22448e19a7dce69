#pragma once
// Helpers shared by the LAPI tests: a request for a fixed recorder, answer
// texts in the recorder's envelope, and a fixture with a fresh dispatcher, the
// fake transport and a debug capture.
#include <gtest/gtest.h>

#include <string>

#include "lapi/lapi_imp.h"
#include "lapi/lapi_request.h"
#include "lapi/testing/fake_http_handler.h"
#include "platform/testing/capturing_sink.h"
#include "platform/text.h"

namespace korb {
namespace testing {

constexpr char kRecorderIp[] = "10.1.2.3";
constexpr int kRecorderPort = 8080;

// "http://10.1.2.3:8080/LAPI/V1.0/" followed by path.
inline std::string LapiUrl(const std::string& path) {
    return "http://10.1.2.3:8080/LAPI/V1.0/" + path;
}

// The recorder's envelope around a "Data" member (JSON text; empty: none).
inline std::string Envelope(const std::string& data, int response_code = 0, int status_code = 0) {
    std::string text =
        "{\"Response\":{\"ResponseURL\":\"/LAPI/V1.0/x\",\"ResponseCode\":" +
        std::to_string(response_code) +
        ",\"ResponseString\":\"Succeed\",\"StatusCode\":" + std::to_string(status_code);
    if (!data.empty()) {
        text += ",\"Data\":" + data;
    }
    return text + "}}";
}

class LapiFixture : public ::testing::Test {
protected:
    LapiFixture() { request.SetLogin(kRecorderIp, "admin", "secret", kRecorderPort); }

    // Runs a command through the dispatcher on the fixture's request.
    bool Run(int32_t command, int32_t param1 = 0, uintptr_t param2 = 0) {
        request.SetCommand(command, param1, param2);
        return dispatcher.Execute(&request);
    }
    template <class T>
    bool Run(int32_t command, int32_t param1, T* input) {
        return Run(command, param1, reinterpret_cast<uintptr_t>(input));
    }
    template <class T>
    T* ResultAs() const {
        return request.ResultAs<T>();
    }
    // The body the request holds now, as text.
    std::string BodyText() const {
        return request.Body == nullptr ? std::string()
                                       : std::string(request.Body, request.BodyLength);
    }

    CapturingSink debug;
    FakeHttpHandler http;
    LAPI_Imp dispatcher;
    LapiRequest request;
};

}  // namespace testing
}  // namespace korb
