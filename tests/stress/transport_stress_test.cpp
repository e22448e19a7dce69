// Many threads at once through the process-wide transport to several
// recorders: each with its own account and realm, one with an opaque, one
// that answers late, one that cuts some answers short. Every
// exchange that the recorder answered whole succeeds, and no two Digest
// answers of the process share a count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/digest_http_request_handler.h"
#include "http/digest_test_support.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "lapi/lapi_request.h"
#include "platform/text.h"
#include "recorder_sim.h"

namespace korb {
namespace {

using sim::Fault;
using sim::LoggedRequest;
using sim::RecorderSim;

constexpr char kDeviceInfo[] = "/LAPI/V1.0/System/DeviceInfo";
constexpr char kStreams[] = "/LAPI/V1.0/Channels/1/Media/Video/Streams/DetailInfos";
constexpr char kSubscription[] = "/LAPI/V1.0/System/Event/Subscription";
constexpr char kStreamsBody[] =
    "{\"Num\":1,\"VideoStreamInfos\":[{\"ID\":0,\"MainStreamType\":0,\"Enabled\":1}]}";

struct Recorder {
    std::unique_ptr<RecorderSim> sim;
    std::string user;
    std::string password;
    bool cuts = false;  // some answers are cut short: failures are expected there
};

class TransportStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetHttpTimeouts();
        HttpTimeouts t;  // the usual connect bound: a burst may need the system's retry
        t.exchange_ms = 5000;
        t.long_poll_ms = 5000;
        SetHttpTimeouts(t);
        for (int i = 0; i < 4; ++i) {
            Recorder r;
            r.sim = std::make_unique<RecorderSim>();
            std::string error;
            ASSERT_TRUE(r.sim->Start(&error)) << error;
            r.user = "user" + std::to_string(i);
            r.password = "pw-" + std::to_string(i * 7919);
            r.sim->SetCredentials(r.user, r.password);
            r.sim->SetRealm("Recorder " + std::to_string(i));
            r.sim->SetPollTimeout(std::chrono::milliseconds(100));
            recorders_.push_back(std::move(r));
        }
        recorders_[1].sim->SetDigestOpaque(true);
        recorders_[2].sim->AddFault(Fault::Delay(kStreams, 30));
        recorders_[3].cuts = true;
        recorders_[3].sim->AddFault(Fault::CloseAfter(kDeviceInfo, 20).Times(6));
    }
    void TearDown() override {
        for (Recorder& r : recorders_) {
            r.sim->Stop();
        }
        SetHttpTimeouts(saved_);
    }

    void Aim(LapiRequest* request, const Recorder& r, const char* path, const char* body) {
        CopyTerminated(request->IP, "127.0.0.1");
        CopyTerminated(request->UserName, r.user.c_str());
        CopyTerminated(request->Password, r.password.c_str());
        request->Port = r.sim->port();
        request->URL = Widen(r.sim->BaseUrl() + path);
        if (body != nullptr) {
            const size_t n = std::strlen(body);
            char* copy = new char[n + 1];
            std::memcpy(copy, body, n + 1);
            request->SetBody(copy, static_cast<uint32_t>(n));
        }
    }

    HttpTimeouts saved_;
    std::vector<Recorder> recorders_;
    testing::CapturingSink log_;  // every debug line of every thread
};

TEST_F(TransportStressTest, ManyThreadsSeveralRecordersEveryOperation) {
    constexpr int kThreads = 12;
    // At least this many exchanges each, and exchanges for this long.
    constexpr int kEach = 12;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    std::atomic<int> unexpected{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach || std::chrono::steady_clock::now() < end; ++i) {
                const Recorder& r = recorders_[(t + i) % recorders_.size()];
                LapiRequest request;
                bool ok = false;
                switch ((t * kEach + i) % 5) {
                    case 0:
                        Aim(&request, r, kSubscription, "{\"AddressType\":0}");
                        ok = GetHttpHandler()->SendHttpRequestUseDigestLongPolling(
                            HTTP_VERB_POST, request.URL, &request);
                        break;
                    case 1:
                        Aim(&request, r, kStreams, kStreamsBody);
                        ok = GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_PUT, request.URL,
                                                                        &request);
                        break;
                    case 2: {
                        Aim(&request, r, kSubscription, "{\"AddressType\":0}");
                        std::shared_ptr<HttpRequestHandler> own = CreateDigestHttpRequestHandler();
                        ok = own->SendHttpRequestUseDigest(HTTP_VERB_POST, &request.URL, &request);
                        break;
                    }
                    default:
                        Aim(&request, r, kDeviceInfo, nullptr);
                        ok = GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL,
                                                                        &request);
                        break;
                }
                if (ok) {
                    EXPECT_NE(request.ResponseHeap, nullptr);
                    EXPECT_NE(std::strstr(request.ResponseHeap, "\"ResponseCode\""), nullptr);
                }
                if (!ok && !r.cuts) {
                    ++unexpected;
                }
                ++done;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_GE(done.load(), kThreads * kEach);
    EXPECT_EQ(unexpected.load(), 0) << ::testing::PrintToString(log_.Entries());

    // The process-wide count: one value per answer of HttpHandler_Imp across
    // every recorder. The per-request handler always starts at 1.
    std::map<std::string, int> counts;
    for (const Recorder& r : recorders_) {
        for (const LoggedRequest& logged : r.sim->Log()) {
            if (!logged.HasHeader("Authorization")) {
                continue;
            }
            const std::string header = logged.Header("Authorization");
            if (header.find(", algorithm=MD5,") != std::string::npos) {
                EXPECT_EQ(testing::ParseDigestFields(header)["nc"], "00000001");
                continue;
            }
            ++counts[testing::ParseDigestFields(header)["nc"]];
        }
    }
    EXPECT_GT(counts.size(), static_cast<size_t>(done.load() / 2));
    for (const auto& c : counts) {
        EXPECT_EQ(c.second, 1) << "nc " << c.first << " went out more than once";
    }
    // Every debug line arrived whole, one entry each.
    for (const std::string& line : log_.Entries()) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

}  // namespace
}  // namespace korb
