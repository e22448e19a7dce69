/*
 * Checks the login side of the device manager: the cached channel lists, the records and cameras
 * made per login, the numbering of logins and the connection test. Recorder commands are answered
 * by a fake dispatcher and time comes from a clock the tests advance, while connection tests run
 * against real local sockets. The cache tests therefore call LoginCheck alone and count exchanges,
 * and the table tests call AddDevice with the port of a live listener. Captured debug lines show
 * which failure path was taken.
 */
#include "device/device_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/testing/fake_camera_factory.h"
#include "device/testing/fake_dispatcher.h"
#include "host_login.h"
#include "local_ports.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/test_sockets.h"  // EAI_SERVICE

namespace korb {
namespace {

using host::MakeLogin;
using testing::CapturingSink;
using testing::FakeCamera;
using testing::FakeCameraFactory;
using testing::FakeDispatcher;

// Member order matters: manager_ comes after factory_, so it is destroyed first and can still hand
// its cameras back to the factory. The test clock is installed once the members exist and taken
// out before they go.
class DeviceManagerTest : public ::testing::Test {
protected:
    DeviceManagerTest() { previousClock_ = SetClock(&clock_); }
    ~DeviceManagerTest() override { SetClock(previousClock_); }

    // Uses the listener's own port, so the connection test inside AddDevice finds something that
    // accepts.
    LoginInfo Login(const char* channel_name = nullptr) {
        return MakeLogin("127.0.0.1", listener_.port(), "admin", "secret", channel_name);
    }

    ManualClock clock_;
    Clock* previousClock_ = nullptr;
    CapturingSink sink_;
    FakeDispatcher lapi_;
    host::LocalListener listener_;
    FakeCameraFactory factory_;
    DeviceManager manager_{&factory_};

    FakeCamera* Camera(int32_t index) {
        // The cast holds because manager_ gets its cameras from factory_ alone; a null object
        // stays null.
        return static_cast<FakeCamera*>(manager_.GetDeviceObject(index));
    }
};

TEST_F(DeviceManagerTest, FirstLoginAsksTheRecorderWithTheLoginsCredentials) {
    lapi_.Succeed(4);
    LoginInfo login = Login();
    int32_t status = 0;
    const ChannelList list = manager_.LoginCheck(&login, &status);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Nums, 4);
    // The list has four entries, so index 3 is the last one; checking it shows that the list is
    // filled to its end.
    EXPECT_EQ(list->DetailInfos[3].Status, 1);
    EXPECT_EQ(status, 0);
    auto calls = lapi_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, 407);
    EXPECT_EQ(calls[0].ip, "127.0.0.1");
    EXPECT_EQ(calls[0].user, "admin");
    EXPECT_EQ(calls[0].password, "secret");
    EXPECT_EQ(calls[0].port, listener_.port());
}

TEST_F(DeviceManagerTest, ChannelListIsRenewedOnlyAfterAMinuteWithoutUse) {
    lapi_.Succeed(2);
    LoginInfo login = Login();
    int32_t status = 0;
    const ChannelList first = manager_.LoginCheck(&login, &status);
    ASSERT_NE(first, nullptr);

    // Every use renews the last-use tick, so steady use never refetches.
    for (int i = 0; i < 3; ++i) {
        // Three steps of 59 seconds make 177 seconds since the fetch, yet the idle time before
        // each call stays under a minute. The comparison is of the list handles, so an equal but
        // newly fetched list would fail.
        clock_.Advance(59000);
        EXPECT_EQ(manager_.LoginCheck(&login, &status), first);
    }
    clock_.Advance(kChannelListRenewMs);  // exactly a minute is not more than one
    EXPECT_EQ(manager_.LoginCheck(&login, &status), first);
    EXPECT_EQ(lapi_.Count(), 1u);

    // The recorder now answers with another channel count, so the renewed list can be told from
    // the old one by its contents.
    lapi_.Succeed(5);
    clock_.Advance(kChannelListRenewMs + 1);
    const ChannelList renewed = manager_.LoginCheck(&login, &status);
    EXPECT_EQ(lapi_.Count(), 2u);
    // The renewal is a new list; the one handed out before stays as it was
    // for whoever still reads it.
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->Nums, 5);
    EXPECT_EQ(first->Nums, 2);
    EXPECT_EQ(manager_.LoginCheck(&login, &status), renewed);
}

TEST_F(DeviceManagerTest, FailedRenewalKeepsTheOldList) {
    lapi_.Succeed(3);
    LoginInfo login = Login();
    int32_t status = 0;
    const ChannelList first = manager_.LoginCheck(&login, &status);
    ASSERT_NE(first, nullptr);

    lapi_.Fail(50808);
    clock_.Advance(kChannelListRenewMs + 1);
    const ChannelList again = manager_.LoginCheck(&login, &status);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->Nums, 3);
    // The old list and the error code come back together, so a list that is not null does not by
    // itself mean that the recorder accepted the login.
    EXPECT_EQ(status, 50808);  // the facade refuses the login on this code
    EXPECT_EQ(lapi_.Count(), 2u);

    // The failed renewal still counts as a use.
    status = 0;
    // The clock has not moved since the failure, so this call is served from the cache: no third
    // exchange, and the status stays 0.
    EXPECT_EQ(manager_.LoginCheck(&login, &status), first);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lapi_.Count(), 2u);
}

TEST_F(DeviceManagerTest, FailedFirstLoginGivesNullAndTheRecordersStatusCode) {
    for (int32_t code : {50801, 50808, 60006, 0}) {
        lapi_.Fail(code);
        LoginInfo login = Login();
        // No code in the loop equals -7, so the check below proves that the status was written,
        // even when the recorder's code is 0.
        int32_t status = -7;
        EXPECT_EQ(manager_.LoginCheck(&login, &status), nullptr) << code;
        EXPECT_EQ(status, code);
    }
    // Nothing was cached: the next try asks again and succeeds.
    lapi_.Succeed(1);
    LoginInfo login = Login();
    int32_t status = 0;
    EXPECT_NE(manager_.LoginCheck(&login, &status), nullptr);
    // Four failures and one success: each failed login cost its own exchange.
    EXPECT_EQ(lapi_.Count(), 5u);
}

// The cached list must not be handed to a login with another password just because address and
// port match. The failure of that login must not disturb the entry of the first one either.
TEST_F(DeviceManagerTest, OtherCredentialsForACachedRecorderAreCheckedWithTheRecorder) {
    lapi_.Succeed(2);
    LoginInfo good = Login();
    int32_t status = 0;
    const ChannelList list = manager_.LoginCheck(&good, &status);
    ASSERT_NE(list, nullptr);

    lapi_.Fail(50801);
    LoginInfo wrong = MakeLogin("127.0.0.1", listener_.port(), "admin", "guess");
    EXPECT_EQ(manager_.LoginCheck(&wrong, &status), nullptr);
    EXPECT_EQ(status, 50801);
    // Stops the test here if no second exchange took place, since the next line reads the second
    // recorded call.
    ASSERT_EQ(lapi_.Count(), 2u);
    EXPECT_EQ(lapi_.Calls()[1].password, "guess");

    // The rightful login still has its list without another exchange.
    status = 0;
    EXPECT_EQ(manager_.LoginCheck(&good, &status), list);
    EXPECT_EQ(lapi_.Count(), 2u);
}

TEST_F(DeviceManagerTest, RecordersAreCachedByAddressAndPort) {
    lapi_.Succeed(1);
    LoginInfo a = MakeLogin("127.0.0.1", 80, "u", "p");
    LoginInfo b = MakeLogin("localhost", 80, "u", "p");
    LoginInfo c = MakeLogin("127.0.0.1", 8080, "u", "p");  // another recorder, same address
    int32_t status = 0;
    const ChannelList list_a = manager_.LoginCheck(&a, &status);
    const ChannelList list_b = manager_.LoginCheck(&b, &status);
    lapi_.Succeed(7);
    const ChannelList list_c = manager_.LoginCheck(&c, &status);
    ASSERT_NE(list_a, nullptr);
    ASSERT_NE(list_b, nullptr);
    ASSERT_NE(list_c, nullptr);
    EXPECT_NE(list_a, list_b);
    EXPECT_EQ(list_a->Nums, 1);
    EXPECT_EQ(list_c->Nums, 7);
    EXPECT_EQ(manager_.LoginCheck(&a, &status), list_a);
    EXPECT_EQ(manager_.LoginCheck(&c, &status), list_c);
    // One exchange each for a, b and c; the two repeated calls above were answered from the cache.
    EXPECT_EQ(lapi_.Count(), 3u);
}

// One thread is stopped in the middle of its exchange while it holds the lock LoginCheck needs. A
// second call must then give up after 50 ms instead of asking the recorder itself. No factory is
// needed, because no camera is made.
TEST_F(DeviceManagerTest, LockWaitThatRunsOutIsAFailureNotAnEntry) {
    DeviceManager manager(nullptr, 50);
    Event entered;
    Event release;
    lapi_.Succeed(1);
    lapi_.SetHook([&] {
        entered.Set();
        release.Wait(10000);
    });
    LoginInfo login = Login();
    ChannelList slow_result;
    std::thread slow([&] {
        int32_t status = 0;
        slow_result = manager.LoginCheck(&login, &status);
    });
    // Waiting for the event makes sure that the other thread is inside the exchange, and so holds
    // the lock, before this thread tries.
    ASSERT_TRUE(entered.Wait(10000));
    // Without this, a call that wrongly got as far as the recorder would stop in the hook as well,
    // since release is not set yet.
    lapi_.SetHook(nullptr);

    int32_t status = 0;
    EXPECT_EQ(manager.LoginCheck(&login, &status), nullptr);
    EXPECT_EQ(lapi_.Count(), 1u);  // it did not go ahead without the lock
    EXPECT_EQ(sink_.Count("[DX-KORB] LoginCheck: lock wait of 50 ms ran out"), 1u);

    release.Set();
    // The other thread writes slow_result, so it may be read only after the join.
    slow.join();
    EXPECT_NE(slow_result, nullptr);
}

// One channel text with the numbers and the stored copy expected from it; a null text is expected
// to be stored as an empty one.
struct ChannelNameCase {
    const char* text;
    int32_t channel;
    int32_t stream;
    const char* stored;
};

// "CH3_1" gives both numbers, "CH7" gives only the channel and leaves stream at 0, and "cam1"
// gives neither, so 1 and 0 remain while the text itself is still stored.
TEST_F(DeviceManagerTest, ChannelNameSelectsChannelAndStream) {
    const ChannelNameCase cases[] = {
        {"CH3_1", 3, 1, "CH3_1"}, {"CH7", 7, 0, "CH7"},   {"", 1, 0, ""},
        {nullptr, 1, 0, ""},      {"cam1", 1, 0, "cam1"}, {"CH12_0", 12, 0, "CH12_0"},
    };
    for (const ChannelNameCase& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        LoginInfo login = Login(c.text);
        const int32_t index = manager_.AddDevice(&login);
        // The cases share one manager, so the index grows from case to case and only its sign can
        // be checked.
        ASSERT_GE(index, 0);
        DeviceRecord* record = manager_.GetDeviceRecord(index);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->index, index);
        EXPECT_EQ(record->channel, c.channel);
        EXPECT_EQ(record->stream, c.stream);
        EXPECT_STREQ(record->channelName, c.stored);
    }
}

TEST_F(DeviceManagerTest, RecordAndObjectCarryTheLogin) {
    LoginInfo login = Login("CH2_0");
    login.iCamNum = 42;
    const int32_t index = manager_.AddDevice(&login);
    ASSERT_EQ(index, 0);
    DeviceRecord* record = manager_.GetDeviceRecord(index);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->address, "127.0.0.1");
    EXPECT_STREQ(record->userName, "admin");
    EXPECT_STREQ(record->password, "secret");
    EXPECT_EQ(record->port, listener_.port());
    EXPECT_EQ(record->login.iCamNum, 42);
    CamInfo zero{};
    // AddDevice leaves the record's camera information untouched, so it is still all zero after
    // the login.
    EXPECT_EQ(std::memcmp(&record->camInfo, &zero, sizeof(zero)), 0);

    // The factory built the camera with the login, the index, the record and
    // the manager's caches.
    FakeCamera* object = Camera(index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->index, index);
    // Compares pointers: the camera must work on the very record in the table, not on a copy of
    // it.
    EXPECT_EQ(object->record, record);
    EXPECT_EQ(object->caches, &manager_.caches());
    EXPECT_EQ(object->login.iCamNum, 42);
    EXPECT_EQ(object->login.port, listener_.port());
}

TEST_F(DeviceManagerTest, CamerasGoThroughTheFactoryThatMadeThem) {
    LoginInfo login = Login();
    {
        DeviceManager manager(&factory_);
        ASSERT_EQ(manager.AddDevice(&login), 0);
        ASSERT_EQ(manager.AddDevice(&login), 1);
        manager.RemoveDevice(0);
        // Removal destroys the camera at once, not when the manager ends.
        EXPECT_EQ(factory_.destroyed, 1);
    }
    // The manager's end destroys the cameras still there.
    EXPECT_EQ(factory_.created, 2);
    // One from RemoveDevice and one from the manager's destructor; a count of 3 would mean that
    // the removed camera was destroyed twice.
    EXPECT_EQ(factory_.destroyed, 2);

    // Without a camera the login still has its record and index.
    factory_.refuse = true;
    DeviceManager manager(&factory_);
    EXPECT_EQ(manager.AddDevice(&login), 0);
    EXPECT_NE(manager.GetDeviceRecord(0), nullptr);
    EXPECT_EQ(manager.GetDeviceObject(0), nullptr);
    DeviceManager no_factory(nullptr);
    EXPECT_EQ(no_factory.AddDevice(&login), 0);
    EXPECT_EQ(no_factory.GetDeviceObject(0), nullptr);
}

TEST_F(DeviceManagerTest, TheCameraKeepsItsChannelNameWhenTheHostsTextIsGone) {
    char host_text[] = "CH2_1";
    LoginInfo login = Login(host_text);
    const int32_t index = manager_.AddDevice(&login);
    ASSERT_GE(index, 0);
    // Both texts have five characters, so the new one fits the array exactly.
    std::strcpy(host_text, "CH9_0");  // the host reuses its buffer
    DeviceRecord* record = manager_.GetDeviceRecord(index);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->login.ChannelName, nullptr);
    EXPECT_NE(record->login.ChannelName, host_text);
    EXPECT_STREQ(record->login.ChannelName, "CH2_1");
    // The camera is built when the record's copy already points at its own text.
    FakeCamera* object = Camera(index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->record->login.ChannelName, record->channelName);

    LoginInfo unnamed = Login(nullptr);
    const int32_t second = manager_.AddDevice(&unnamed);
    ASSERT_GE(second, 0);
    // A login without a channel name keeps a null pointer and does not point at the record's empty
    // text.
    EXPECT_EQ(manager_.GetDeviceRecord(second)->login.ChannelName, nullptr);
}

TEST_F(DeviceManagerTest, IndexesAreNeverHandedOutTwice) {
    // Asking for the next index reserves nothing, so the first login below still gets 0.
    EXPECT_EQ(manager_.NextIndex(), 0);
    LoginInfo login = Login();
    EXPECT_EQ(manager_.AddDevice(&login), 0);
    EXPECT_EQ(manager_.AddDevice(&login), 1);

    manager_.RemoveDevice(1);
    EXPECT_EQ(manager_.GetDeviceObject(1), nullptr);
    EXPECT_NE(manager_.GetDeviceRecord(1), nullptr);  // records stay
    EXPECT_NE(manager_.GetDeviceObject(0), nullptr);
    // Camera 1 is gone but record 1 still counts, so the next index is 2 and not a reused 1.
    EXPECT_EQ(manager_.AddDevice(&login), 2);

    manager_.RemoveDevice(17);  // unknown: nothing changes
    manager_.RemoveDevice(1);   // already removed
    EXPECT_NE(manager_.GetDeviceObject(0), nullptr);
    EXPECT_NE(manager_.GetDeviceObject(2), nullptr);
    EXPECT_EQ(manager_.GetDeviceRecord(3), nullptr);
    EXPECT_EQ(manager_.GetDeviceRecord(-1), nullptr);
    EXPECT_EQ(manager_.NextIndex(), 3);
}

TEST_F(DeviceManagerTest, ConcurrentLoginsGetDistinctIndexes) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 4;
    // Each thread appends to its own vector, so the results need no lock, and they are read only
    // after the joins.
    std::vector<int32_t> indexes[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            LoginInfo login = Login();
            for (int i = 0; i < kPerThread; ++i) {
                indexes[t].push_back(manager_.AddDevice(&login));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<int32_t> seen;
    for (const auto& list : indexes) {
        seen.insert(list.begin(), list.end());
    }
    // Six threads with four logins each give 24 results. 24 different values from 0 to 23 leave no
    // room for a gap, a repeat or a failed login, which would show up as -1.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kThreads * kPerThread - 1);
}

TEST_F(DeviceManagerTest, RefusedConnectionLeavesTheTableAlone) {
    LoginInfo login = MakeLogin("127.0.0.1", host::ClosedLocalPort(), "admin", "secret");
    EXPECT_EQ(manager_.AddDevice(&login), -1);
    EXPECT_EQ(manager_.GetDeviceRecord(0), nullptr);
    // A failed login uses up no index, since the connection test comes before the numbering.
    EXPECT_EQ(manager_.NextIndex(), 0);
    EXPECT_EQ(sink_.Count("[DX-KORB] ConnectTest Failed: " +
                          std::to_string(korb::testing::kConnectionRefused) + ".\n"),
              1u);
}

// "0x...7f000001" is 127.0.0.1 to the resolver at any length; cut to 63
// characters it would name another host.
std::string LongLoopbackName(size_t length) {
    // Two characters for the prefix and eight for the digits leave 53 zeros at length 63 and 54 at
    // length 64. The length must be at least 10, or the unsigned subtraction wraps. Cutting 64
    // characters to 63 drops the last digit, and 0x7f00000 is 7.240.0.0.
    return "0x" + std::string(length - 2 - 8, '0') + "7f000001";
}

// The record's address field has 64 bytes, so 63 characters and the terminator just fill it and 64
// characters are one too many.
TEST_F(DeviceManagerTest, AddressThatDoesNotFitTheRecordIsRefused) {
    LoginInfo fits = MakeLogin(LongLoopbackName(63), listener_.port(), "admin", "secret");
    const int32_t index = manager_.AddDevice(&fits);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(std::string(manager_.GetDeviceRecord(index)->address), LongLoopbackName(63));

    LoginInfo too_long = MakeLogin(LongLoopbackName(64), listener_.port(), "admin", "secret");
    // Shows that the address is reachable, so the refusal below can only come from its length.
    ASSERT_TRUE(manager_.ConnectTest(&too_long));  // it would connect
    EXPECT_EQ(manager_.AddDevice(&too_long), -1);
    EXPECT_EQ(sink_.Count("[DX-KORB] AddDevice: address of 64 characters refused"), 1u);
    EXPECT_EQ(manager_.NextIndex(), 1);
}

// One connection attempt and its expected outcome; a port other than the two special values is
// used as it stands.
struct ConnectCase {
    const char* name;
    const char* address;
    int32_t port;  // 0: the listener, -2: a closed port
    bool ok;
    int32_t error;
};

TEST_F(DeviceManagerTest, ConnectTestOutcomes) {
    const ConnectCase cases[] = {
        {"listening", "127.0.0.1", 0, true, 0},
        {"closed", "127.0.0.1", -2, false, korb::testing::kConnectionRefused},
        {"port not a service", "127.0.0.1", -1, false, EAI_SERVICE},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t port = c.port == 0    ? listener_.port()
                             : c.port == -2 ? host::ClosedLocalPort()
                                            : c.port;
        LoginInfo login = MakeLogin(c.address, port, "admin", "secret");
        SocketErrorRecord error;
        // Starts from a value no case expects, so a success has to write 0 and cannot pass by
        // leaving the record alone.
        error.error = 12345;
        EXPECT_EQ(manager_.ConnectTest(&login, &error), c.ok);
        EXPECT_EQ(error.error, c.error);
        // The sink collects lines over all the cases, but the two failures have different codes,
        // so each is counted once. For the successful case this checks that no failure line with
        // code 0 was written.
        EXPECT_EQ(sink_.Count("[DX-KORB] ConnectTest Failed: " + std::to_string(c.error) + ".\n"),
                  c.ok ? 0u : 1u);
    }
    EXPECT_FALSE(manager_.ConnectTest(nullptr));
}

}  // namespace
}  // namespace korb
