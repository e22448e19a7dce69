#include "http/http_url.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace korb {
namespace {

struct ResolveCase {
    const char* ip;
    int port;
    const wchar_t* url;
    const wchar_t* rebuilt;  // null: either loopback form
};

const ResolveCase kResolveCases[] = {
    {"127.0.0.1", 8080, L"http://127.0.0.1:80/LAPI/V1.0/System/DeviceInfo",
     L"http://127.0.0.1:8080/LAPI/V1.0/System/DeviceInfo"},
    {"127.0.0.1", 81, L"http://nvr.example:9000/LAPI/V1.0/a?b=1&c=2",
     L"http://127.0.0.1:81/LAPI/V1.0/a?b=1&c=2"},
    {"127.0.0.1", 80, L"http://nvr.example", L"http://127.0.0.1:80"},
    {"::1", 8443, L"http://[fe80::1]:80/LAPI/V1.0/x", L"http://[::1]:8443/LAPI/V1.0/x"},
    {"127.0.0.1", 80, L"no-scheme/LAPI", L"127.0.0.1"},
    {"no-such-recorder.invalid", 80, L"http://x/LAPI", L""},
    {"", 80, L"http://x/LAPI", L""},
};

TEST(HttpUrlTest, TheRecordsAddressAndPortAlwaysWin) {
    for (const ResolveCase& c : kResolveCases) {
        Http_Request r;
        CopyTerminated(r.IP, c.ip);
        r.Port = c.port;
        EXPECT_EQ(Narrow(ResolveUrl(c.url, r)), Narrow(c.rebuilt)) << c.ip << " " << Narrow(c.url);
    }
}

TEST(HttpUrlTest, HostNamesGoOutAsNumericAddresses) {
    Http_Request r;
    CopyTerminated(r.IP, "localhost");
    r.Port = 8000;
    const std::string rebuilt = Narrow(ResolveUrl(L"http://localhost/LAPI/V1.0/x", r));
    EXPECT_TRUE(rebuilt == "http://127.0.0.1:8000/LAPI/V1.0/x" ||
                rebuilt == "http://[::1]:8000/LAPI/V1.0/x")
        << rebuilt;
}

struct SplitCase {
    const wchar_t* url;
    int preset;
    bool ok;
    const char* server;
    const char* object;
    int port;
};

const SplitCase kSplitCases[] = {
    {L"http://127.0.0.1:8080/LAPI/V1.0/a?b=1", 80, true, "127.0.0.1", "/LAPI/V1.0/a?b=1", 8080},
    {L"HTTP://10.0.0.1/x", 81, true, "10.0.0.1", "/x", 81},
    {L"http://[::1]:8443/y", 80, true, "::1", "/y", 8443},
    {L"http://[::1]/y", 99, true, "::1", "/y", 99},
    {L"http://host", 80, true, "host", "/", 80},
    {L"http://host?q=1", 80, true, "host", "/?q=1", 80},
    {L"127.0.0.1", 80, false, "", "", 0},
    {L"ftp://host/x", 80, false, "", "", 0},
    {L"http://:80/x", 80, false, "", "", 0},
    {L"http://host:0/x", 80, false, "", "", 0},
    {L"http://host:99999/x", 80, false, "", "", 0},
    {L"http://host:8a/x", 80, false, "", "", 0},
    {L"http://[::1/x", 80, false, "", "", 0},
    {L"http://user@host/x", 80, false, "", "", 0},
};

TEST(HttpUrlTest, SplitsServerObjectAndPort) {
    for (const SplitCase& c : kSplitCases) {
        SplitUrl out;
        EXPECT_EQ(SplitHttpUrl(c.url, c.preset, &out), c.ok) << Narrow(c.url);
        if (c.ok) {
            EXPECT_EQ(out.server, c.server) << Narrow(c.url);
            EXPECT_EQ(out.object, c.object) << Narrow(c.url);
            EXPECT_EQ(out.port, c.port) << Narrow(c.url);
        }
    }
}

}  // namespace
}  // namespace korb
