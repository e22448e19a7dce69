// The channel list a login checks, read by cameras while the clock moves past
// its renewal again and again: each reader holds the snapshot it was handed
// while a renewal stores the next one (under ThreadSanitizer in the tsan
// preset, where a list overwritten under a reader is a reported race).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/ipcam_connection.h"
#include "device/camera_context.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/testing/fake_dispatcher.h"
#include "host_api/host_commands.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"

namespace korb {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunFor = 2s;
constexpr int kCameras = 4;

TEST(ChannelListStressTest, CamerasReadTheListWhileItIsRenewed) {
    ManualClock clock;
    Clock* previous = SetClock(&clock);
    testing::CapturingSink sink;  // the cameras' lines stay out of the output
    testing::FakeDispatcher lapi;
    lapi.Succeed(3);
    DeviceCaches caches;

    DeviceRecord record;
    record.index = 0;
    record.login = host::MakeLogin("127.0.0.1", 8000, "admin", "secret", "CH1_0");
    LoginInfo login = record.login;
    std::vector<std::unique_ptr<IPCamConnection>> cameras;
    for (int i = 0; i < kCameras; ++i) {
        CameraContext camera;
        camera.index = i;
        camera.login = &login;
        camera.record = &record;
        camera.caches = &caches;
        cameras.push_back(std::make_unique<IPCamConnection>(camera));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> lists{0};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kCameras; ++i) {
        readers.emplace_back([&, i] {
            while (!stop.load()) {
                // Command 384 reads every entry of the list it is handed.
                void* out = nullptr;
                if (!cameras[i]->Extend(IPCAM_GET_KORB_CAM_INFO, &out, nullptr)) {
                    odd++;
                    continue;
                }
                const auto* list = static_cast<const CamList*>(out);
                if (list->count != 3 && list->count != 5) {
                    odd++;
                }
                lists++;
                // A reader of its own, as the facade and the video part are.
                int32_t status = 0;
                const ChannelList snapshot = caches.LoginCheck(&login, &status);
                if (snapshot == nullptr) {
                    odd++;
                    continue;
                }
                int online = 0;
                for (const ChannelDetailEntry& entry : snapshot->DetailInfos) {
                    online += entry.Status == 1 ? 1 : 0;
                }
                if (online != snapshot->Nums) {
                    odd++;  // a list that changed while it was read
                }
            }
        });
    }

    // Every step moves the clock past the renewal with another answer.
    int renewals = 0;
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < end) {
        lapi.Succeed(renewals % 2 == 0 ? 5 : 3);
        clock.Advance(kChannelListRenewMs + 1);
        ++renewals;
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    cameras.clear();
    SetClock(previous);

    EXPECT_EQ(odd.load(), 0);
    EXPECT_GT(lists.load(), kCameras);
    size_t channel_lists = 0;
    for (const auto& call : lapi.Calls()) {
        channel_lists += call.command == 407 ? 1 : 0;
    }
    EXPECT_GT(channel_lists, 2u) << "the list was renewed while it was read";
}

}  // namespace
}  // namespace korb
