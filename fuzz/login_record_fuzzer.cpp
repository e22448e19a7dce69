// The host's login record: fixed text fields that need not be terminated and
// a channel designation of any length behind a pointer. Every copy into the
// request stays inside its field and the "CH%d_%d" scan reads the numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/login_text.h"
#include "fuzz_check.h"
#include "host_api/defaults/login_defaults.h"
#include "host_api/host_records.h"
#include "lapi/lapi_request.h"

namespace {

bool Terminated(const char* field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

// Digits at text[*at], at most nine of them (no overflow); false when none.
bool SmallNumber(const std::string& text, size_t* at, int* value) {
    size_t i = *at;
    long long v = 0;
    while (i < text.size() && i - *at < 10 && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == *at || i - *at > 9 || (i < text.size() && text[i] >= '0' && text[i] <= '9')) {
        return false;
    }
    *at = i;
    *value = static_cast<int>(v);
    return true;
}

void CheckChannelScan(const std::string& text, const korb::LapiRequest& request) {
    if (text.compare(0, 2, "CH") != 0) {
        FUZZ_CHECK(request.Channel == 1 && request.Stream == 0,
                   "a designation without CH gives channel 1, stream 0");
        return;
    }
    size_t at = 2;
    int channel = 0;
    if (!SmallNumber(text, &at, &channel)) {
        return;  // signs, blanks and long numbers: the C library's reading
    }
    FUZZ_CHECK(request.Channel == channel, "the channel number is read");
    int stream = 0;
    if (at < text.size() && text[at] == '_') {
        ++at;
        if (SmallNumber(text, &at, &stream)) {
            FUZZ_CHECK(request.Stream == stream, "the stream number is read");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    korb::LoginInfo login;
    korb::InitLoginInfo(&login);
    // The three text fields filled to their last byte where the input lasts.
    size_t used = 0;
    auto fill = [&](char* field, size_t field_size) {
        size_t n = size - used < field_size ? size - used : field_size;
        std::memcpy(field, data + used, n);
        used += n;
    };
    fill(login.address, sizeof(login.address));
    fill(login.userName, sizeof(login.userName));
    fill(login.password, sizeof(login.password));
    // The designation: what is left, terminated, as the host's text.
    std::string designation(reinterpret_cast<const char*>(data + used), size - used);
    designation = designation.substr(0, designation.find('\0'));
    login.ChannelName = designation.c_str();

    korb::LapiRequest request;
    SetLoginInfo(&request, &login);
    FUZZ_CHECK(Terminated(request.IP, sizeof(request.IP)), "the address is terminated");
    FUZZ_CHECK(Terminated(request.UserName, sizeof(request.UserName)), "the user is terminated");
    FUZZ_CHECK(Terminated(request.Password, sizeof(request.Password)),
               "the password is terminated");
    FUZZ_CHECK(Terminated(request.ChannelName, sizeof(request.ChannelName)),
               "the channel name is terminated");
    FUZZ_CHECK(korb::LoginAddress(login).size() <= sizeof(login.address), "address in its field");
    FUZZ_CHECK(std::string(request.UserName) ==
                   korb::LoginUserName(login).substr(0, sizeof(request.UserName) - 1),
               "the user name is copied up to its field's end");
    FUZZ_CHECK(request.Port == login.port, "the port is copied");
    if (!designation.empty()) {
        FUZZ_CHECK(
            designation.compare(0, std::strlen(request.ChannelName), request.ChannelName) == 0,
            "the channel name is the start of the designation");
        CheckChannelScan(request.ChannelName, request);
    }

    // The same scan on the whole text, as the device manager runs it.
    korb::LapiRequest direct;
    direct.SetChannelName(designation.c_str());
    CheckChannelScan(designation, direct);
    return 0;
}
