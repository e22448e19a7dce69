#include "plugin/korb_imp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "camera/ipcam_object.h"
#include "device/device_manager.h"
#include "device/testing/fake_dispatcher.h"
#include "host_api/host_commands.h"
#include "host_login.h"
#include "local_ports.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "plugin/onvif_set_info_main.h"
#include "recording_callbacks.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb {
namespace {

using host::ConnectCall;
using host::MakeLogin;
using host::RecordingConnectCallback;
using testing::CapturingSink;
using testing::FakeDispatcher;

class KorbImpTest : public ::testing::Test {
protected:
    KorbImpTest() { previousClock_ = SetClock(&clock_); }
    ~KorbImpTest() override { SetClock(previousClock_); }

    LoginInfo ListeningLogin(const char* channel = nullptr) {
        return MakeLogin("127.0.0.1", listener_.port(), "admin", "secret", channel);
    }

    // Connects and checks that the callback came exactly once, on this
    // thread, before Connect returned.
    ConnectCall ConnectOnce(const LoginInfo& login, int32_t* index, IDURerIObject** object) {
        RecordingConnectCallback callback;
        *index = korb_.Connect(&login, &callback, object);
        auto calls = callback.Calls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty()) {
            return {};
        }
        EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
        return calls[0];
    }

    ManualClock clock_;
    Clock* previousClock_ = nullptr;
    CapturingSink sink_;
    FakeDispatcher lapi_;
    host::LocalListener listener_;
    testing::FakeRtspLoader loader_;
    IPCamObjectFactory factory_{&loader_};
    DeviceManager manager_{&factory_};
    KORB_Imp korb_{&manager_};
};

struct OutcomeCase {
    const char* name;
    bool listOk;         // the recorder answers command 407
    int32_t statusCode;  // else: the status code it sends
    bool portOpen;       // the connection test reaches the recorder
    int32_t status;      // reported to ConnectCallback
    int32_t reason;
    bool succeeds;
};

TEST_F(KorbImpTest, ConnectOutcomes) {
    const OutcomeCase cases[] = {
        {"refused 50801", false, 50801, true, 2, 512, false},
        {"refused 50808", false, 50808, true, 2, 512, false},
        {"other status code", false, 60001, true, 1, 512, false},
        {"no answer", false, 0, true, 1, 512, false},
        {"connection test fails", true, 0, false, 1, 512, false},
        {"success", true, 0, true, 0, 0, true},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder each time, so no cached list answers for it.
        DeviceManager manager(&factory_);
        KORB_Imp korb(&manager);
        if (c.listOk) {
            lapi_.Succeed(2);
        } else {
            lapi_.Fail(c.statusCode);
        }
        const int32_t port = c.portOpen ? listener_.port() : host::ClosedLocalPort();
        LoginInfo login = MakeLogin("127.0.0.1", port, "admin", "secret");
        RecordingConnectCallback callback;
        // A failed login leaves the output slot as it was.
        IDURerIObject* const untouched = reinterpret_cast<IDURerIObject*>(uintptr_t{0x40});
        IDURerIObject* object = untouched;
        const int32_t index = korb.Connect(&login, &callback, &object);

        auto calls = callback.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].status, c.status);
        EXPECT_EQ(calls[0].reason, c.reason);
        if (c.succeeds) {
            EXPECT_EQ(index, 0);
            ASSERT_NE(calls[0].object, nullptr);
            EXPECT_EQ(calls[0].object, object);
            EXPECT_EQ(static_cast<IPCamObject*>(object), manager.GetDeviceObject(0));
            ASSERT_TRUE(calls[0].hasCamInfo);
            EXPECT_EQ(sink_.Count("[DX-KORB] Login OK. IP=127.0.0.1, Index=0\n"), 1u);
        } else {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(calls[0].object, nullptr);
            EXPECT_FALSE(calls[0].hasCamInfo);
            EXPECT_EQ(object, untouched);
            EXPECT_EQ(manager.GetDeviceRecord(0), nullptr);
        }
    }
}

TEST_F(KorbImpTest, CamInfoGivenToTheHostIsKeptInTheRecord) {
    lapi_.Succeed(1);
    LoginInfo login = ListeningLogin("CH1_0");
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    ConnectCall call = ConnectOnce(login, &index, &object);
    ASSERT_EQ(call.status, 0);
    DeviceRecord* record = manager_.GetDeviceRecord(index);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::memcmp(&record->camInfo, &call.camInfo, sizeof(CamInfo)), 0);
}

TEST_F(KorbImpTest, SecondLoginGetsANewCameraWithoutAskingTheRecorderAgain) {
    lapi_.Succeed(1);
    LoginInfo login = ListeningLogin();
    int32_t first = -1, second = -1;
    IDURerIObject* a = nullptr;
    IDURerIObject* b = nullptr;
    EXPECT_EQ(ConnectOnce(login, &first, &a).status, 0);
    EXPECT_EQ(ConnectOnce(login, &second, &b).status, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_NE(a, b);
    size_t channel_lists = 0;
    for (const auto& c : lapi_.Calls()) {
        channel_lists += c.command == 407 ? 1 : 0;
    }
    EXPECT_EQ(channel_lists, 1u);
}

TEST_F(KorbImpTest, DisconnectRemovesTheCameraAndItsIndexStaysUsed) {
    lapi_.Succeed(1);
    LoginInfo login = ListeningLogin();
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    for (int i = 0; i < 2; ++i) {
        ConnectOnce(login, &index, &object);
    }
    korb_.Disconnect(1);
    EXPECT_EQ(manager_.GetDeviceObject(1), nullptr);
    EXPECT_EQ(sink_.Count("[DX-KORB] DURerIDisconnect: 1\n"), 1u);
    korb_.Disconnect(9);  // not in use: nothing changes
    EXPECT_NE(manager_.GetDeviceObject(0), nullptr);

    EXPECT_EQ(ConnectOnce(login, &index, &object).status, 0);
    EXPECT_EQ(index, 2);
}

TEST_F(KorbImpTest, ConnectWithoutLoginRecordReportsFailureOnce) {
    RecordingConnectCallback callback;
    IDURerIObject* object = nullptr;
    EXPECT_EQ(korb_.Connect(nullptr, &callback, &object), -1);
    ASSERT_EQ(callback.Count(), 1u);
    EXPECT_EQ(callback.Calls()[0].status, 1);
    EXPECT_EQ(callback.Calls()[0].reason, 512);
    EXPECT_EQ(lapi_.Count(), 0u);
    // Without callback or output slot the login still works.
    lapi_.Succeed(1);
    LoginInfo login = ListeningLogin();
    EXPECT_EQ(korb_.Connect(&login, nullptr, nullptr), 0);
}

TEST_F(KorbImpTest, SetInfoAnswers) {
    ProfileQueryParam param{};
    int32_t other = 0;
    struct Case {
        int32_t command;
        void* data;
        int32_t result;
        const char* line;
    } cases[] = {
        {366, nullptr, -1, nullptr},
        {5, nullptr, -1, nullptr},
        {366, &param, 0, "[DX-KORB] OnvifSetInfoMain::GetProfileAndImage\n"},
        {5, &other, 0, "[DX-KORB] IPCamSetInfo:5 Command incomplete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CapturingSink sink;
        EXPECT_EQ(korb_.SetInfo(c.command, c.data), c.result);
        EXPECT_EQ(sink.Count("[DX-KORB] DURerISetInfo nIndex = " + std::to_string(c.command)), 1u);
        if (c.line != nullptr) {
            EXPECT_EQ(sink.Count(c.line), 1u);
        } else {
            EXPECT_EQ(sink.Entries().size(), 1u);
        }
    }
}

TEST_F(KorbImpTest, ONVIFSetInfoAnswers) {
    {
        CapturingSink sink;
        EXPECT_EQ(korb_.ONVIFSetInfo(7, 0, 1, 2, 3), 0);
        EXPECT_EQ(sink.Count("[DX-KORB] ONVIFSetInfo cmdID = 7\n"), 1u);
        EXPECT_EQ(sink.Count("[DX-KORB] ONVIFSetInfo: ONVIF_GET_PROFILE_IMAGE_INFO"), 1u);
        EXPECT_EQ(sink.Count("GetProfileAndImage"), 0u);  // refused before the query
    }
    {
        CapturingSink sink;
        ProfileQuery query{};
        ProfileEntry entries[2] = {};
        EXPECT_EQ(korb_.ONVIFSetInfo(7, 2, 0, reinterpret_cast<uintptr_t>(entries),
                                     reinterpret_cast<uintptr_t>(&query)),
                  0);
        EXPECT_EQ(sink.Count("[DX-KORB] OnvifSetInfoMain::GetProfileAndImage\n"), 1u);
    }
    {
        CapturingSink sink;
        EXPECT_EQ(korb_.ONVIFSetInfo(3, 1, 1, 1, 1), 0);
        EXPECT_EQ(sink.Count("[DX-KORB] ONVIFSetInfo: Default 3, function incomplete.\n"), 1u);
    }
    EXPECT_EQ(lapi_.Count(), 1u);  // only the query's channel list, which the fake fails
}

TEST(ProfileQueryParamTest, ONVIFArgumentsMapToTheBlock) {
    ProfileQuery query{};
    ProfileEntry entries[1] = {};
    const uintptr_t a = 5, b = 6;
    ProfileQueryParam p = MakeProfileQueryParam(a, b, reinterpret_cast<uintptr_t>(entries),
                                                reinterpret_cast<uintptr_t>(&query));
    EXPECT_EQ(p.word0, 0u);
    EXPECT_EQ(p.query, &query);     // offset 4 = d
    EXPECT_EQ(p.entries, entries);  // offset 8 = c
    EXPECT_EQ(p.enabled, a);        // offset 12 = a
    EXPECT_EQ(p.word16, b);         // offset 16 = b
}

// The process-wide facade drives the process-wide manager, which builds its
// cameras through the factory the facade injected.
TEST_F(KorbImpTest, TheProcessFacadeHandsOutCamerasOfItsManager) {
    lapi_.Succeed(1);
    LoginInfo login = ListeningLogin("CH1_0");
    RecordingConnectCallback callback;
    IDURerIObject* object = nullptr;
    const int32_t index = GetKORBInterface()->Connect(&login, &callback, &object);
    ASSERT_GE(index, 0);
    ASSERT_EQ(callback.Count(), 1u);
    EXPECT_EQ(callback.Calls()[0].status, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(GetDeviceManager()->GetDeviceObject(index), object);
    EXPECT_NE(object->m_pCallback, nullptr);  // an IPCamObject, with its bridge
    EXPECT_EQ(static_cast<IPCamObject*>(object)->index(), index);
    GetKORBInterface()->Disconnect(index);
    EXPECT_EQ(GetDeviceManager()->GetDeviceObject(index), nullptr);
}

}  // namespace
}  // namespace korb
