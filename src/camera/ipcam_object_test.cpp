// The camera object: its parts and words, the host's callback through the
// bridge, and the order in which it goes.
#include "camera/ipcam_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/ipcam_audio.h"
#include "camera/host_record_access.h"
#include "camera/ipcam_connection.h"
#include "camera/ipcam_io_ctrl.h"
#include "camera/ipcam_video.h"
#include "camera/testing/camera_part_test.h"
#include "host_api/host_commands.h"
#include "ptz/ipcam_ptz.h"
#include "recording_callbacks.h"

namespace korb {
namespace {

using testing::CameraPartTest;
using testing::FakeRtspLoader;

// Adds a fake RTSP loader to the simulated recorder, so the tests can count how often a library
// object is created and released and see which calls it received.
class IPCamObjectTest : public CameraPartTest {
protected:
    // Passing the fake loader explicitly keeps the process-wide one out of the tests.
    std::unique_ptr<IPCamObject> Make() {
        return std::make_unique<IPCamObject>(&record_.login, record_.index, &record_, &caches_,
                                             &loader_);
    }
    FakeRtspLoader loader_;
};

TEST_F(IPCamObjectTest, PartsArePublishedInTheHostsWords) {
    auto object = Make();
    // Looks at the object through the interface, since that is where the host finds the words.
    const IDURerIObject* host_view = object.get();
    EXPECT_EQ(host_view->m_pConnection, object->connection());
    EXPECT_EQ(host_view->m_pVideo, object->video());
    EXPECT_EQ(host_view->m_pAudio, object->audio());
    EXPECT_EQ(host_view->m_pIOCtrl, object->ioCtrl());
    EXPECT_EQ(host_view->m_pPTZ, object->ptz());
    EXPECT_EQ(host_view->m_pCallback, object->bridge());
    // The comparisons above would also hold if a word and its accessor were both null, so each
    // word is checked on its own.
    for (const void* part : {static_cast<const void*>(host_view->m_pConnection),
                             static_cast<const void*>(host_view->m_pVideo),
                             static_cast<const void*>(host_view->m_pAudio),
                             static_cast<const void*>(host_view->m_pIOCtrl),
                             static_cast<const void*>(host_view->m_pPTZ),
                             static_cast<const void*>(host_view->m_pCallback)}) {
        EXPECT_NE(part, nullptr);
    }
    EXPECT_EQ(loader_.creates, 1);
    EXPECT_EQ(object->library(), &loader_.client);
    // Nothing reached the recorder.
    EXPECT_EQ(sim_.Count(), 0u);

    // The parts share the object's context: its login copy, library object,
    // bridge, record and caches.
    void* bridge = nullptr;
    ASSERT_TRUE(object->m_pConnection->Extend(IPCAM_GET_CALLBACK_BRIDGE, &bridge, nullptr));
    EXPECT_EQ(bridge, object->bridge());
    const CameraContext& camera = object->ptz()->camera();
    EXPECT_EQ(camera.index, record_.index);
    // Compares addresses: the parts must point at the object's own copy of the login, not at the
    // record's.
    EXPECT_EQ(camera.login, &object->login());
    EXPECT_EQ(camera.library, object->library());
    EXPECT_EQ(camera.bridge, object->bridge());
    EXPECT_EQ(camera.record, &record_);
    EXPECT_EQ(camera.caches, &caches_);
}

TEST_F(IPCamObjectTest, TheLoginCopyKeepsTheRecordsChannelName) {
    char host_text[] = "CH1_0";
    LoginInfo login = record_.login;
    login.ChannelName = host_text;
    record_.login.ChannelName = record_.channelName;  // as AddDevice leaves it
    IPCamObject other(&login, record_.index, &record_, &caches_, &loader_);
    // The new text has the same length and fits the buffer. Had the object kept the host's
    // pointer, its channel name would now read CH9_9.
    std::strcpy(host_text, "CH9_9");  // the host reuses its buffer
    // The pointer is compared as well as the text, because the name has to live in the record's
    // storage.
    EXPECT_EQ(other.login().ChannelName, record_.channelName);
    EXPECT_STREQ(other.login().ChannelName, "CH1_0");
}

TEST_F(IPCamObjectTest, TheFactoryBuildsAndDestroysCameras) {
    IPCamObjectFactory factory(&loader_);
    IDURerIObject* camera = factory.CreateCamera(&record_.login, record_.index, &record_, &caches_);
    ASSERT_NE(camera, nullptr);
    const auto* object = static_cast<const IPCamObject*>(camera);
    EXPECT_EQ(object->index(), record_.index);
    EXPECT_EQ(object->deviceRecord(), &record_);
    EXPECT_EQ(object->ptz()->camera().caches, &caches_);
    EXPECT_EQ(loader_.creates, 1);
    factory.DestroyCamera(camera);
    // Destroying through the factory, which receives only the interface pointer, must still reach
    // the destructor that releases the library object.
    EXPECT_EQ(loader_.releases, 1);
}

TEST_F(IPCamObjectTest, HostCallbackIsRegisteredThroughTheBridge) {
    auto object = Make();
    host::RecordingObjectCallback first, second;
    EXPECT_FALSE(object->SetCallback(nullptr));
    // A refused null registers nothing, and further down it must not remove a callback already in
    // place either.
    EXPECT_EQ(object->bridge()->host_callback(), nullptr);
    EXPECT_TRUE(object->SetCallback(&first));
    EXPECT_EQ(object->bridge()->host_callback(), &first);
    EXPECT_TRUE(object->SetCallback(&second));
    EXPECT_FALSE(object->SetCallback(nullptr));  // changes nothing
    EXPECT_EQ(object->hostCallback(), &second);

    // What the library delivers to the bridge now reaches the host.
    HostEventRecord event{};
    event.eventType = 1;
    // Called directly, as the library would do it. Only the callback registered last may receive
    // the event; the replaced one must stay at 0.
    object->bridge()->EventCallback(&event, 0);
    EXPECT_EQ(second.Count(host::ObjectSlot::kEvent), 1u);
    EXPECT_EQ(first.Count(host::ObjectSlot::kEvent), 0u);
}

TEST_F(IPCamObjectTest, GoingAwayStopsTheStreamBeforeTheLibraryObjectIsReleased) {
    // Channel 3 with stream 1. GetStream below counts channels from 0 and is given 2.
    SetChannelName("CH3_1");
    record_.index = 5;
    sim_.SetLiveStreamUrl(3, 1, "rtsp://127.0.0.1:8554/three");
    auto object = Make();
    host::RecordingObjectCallback host;
    ASSERT_TRUE(object->SetCallback(&host));
    ASSERT_TRUE(object->m_pVideo->GetStream(true, 2, nullptr));
    uint8_t on[8] = {};
    // Starts the record-status thread as well, so the object is destroyed while both a stream and
    // a thread are running.
    StoreHostWord(on, kEventSwitchOffset, 1);
    ASSERT_TRUE(object->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, on, nullptr));
    char line[96];
    // Composed before the reset, because the message contains the object's address and
    // object.get() is null afterwards. Only the low 32 bits are printed, as in the destructor.
    std::snprintf(line, sizeof(line), "RTSP Release index=5 dev=3 stream=1 this=%x\n",
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object.get())));
    object.reset();

    const auto& events = loader_.client.events;
    const auto stop = std::find(events.begin(), events.end(), "Stop");
    const auto release = std::find(events.begin(), events.end(), "Release");
    ASSERT_NE(stop, events.end());
    ASSERT_NE(release, events.end());
    // The order is the point here: a stream still running at the release could deliver to a bridge
    // that no longer exists.
    EXPECT_LT(stop - events.begin(), release - events.begin());
    EXPECT_EQ(loader_.releases, 1);
    EXPECT_EQ(loader_.lastReleased, &loader_.client);
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop sucess. devIndex=3 stream=1\n"), 1u);
    EXPECT_EQ(sink_.Count(line), 1u);
}

TEST_F(IPCamObjectTest, CameraWhoseStreamNeverRanGoesQuietly) {
    auto object = Make();
    object.reset();
    // The destructor asks for the stop whether or not a stream ran. The video part finds none and
    // logs it, so the library sees no stop call, but its object is still released.
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop: Stream not exist.\n"), 1u);
    EXPECT_EQ(loader_.releases, 1);
    EXPECT_EQ(loader_.client.stops, 0);
}

TEST_F(IPCamObjectTest, WithoutTheLibraryTheCameraStillExists) {
    // Makes the loader behave as if the library were not loaded, so the camera gets a null library
    // object.
    loader_.present = false;
    auto object = Make();
    EXPECT_EQ(object->library(), nullptr);
    EXPECT_NE(object->m_pVideo, nullptr);
    EXPECT_FALSE(object->m_pVideo->GetStream(true, 0, nullptr));
    EXPECT_FALSE(object->m_pAudio->GetRawData(true, 0, 0));
    EXPECT_FALSE(object->m_pAudio->GetStream(0, 0, 0));
    object.reset();
    // Nothing was created, so nothing may be handed back to the loader.
    EXPECT_EQ(loader_.releases, 0);
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop: RTSP is NULL.\n"), 0u);  // the stop never got
                                                                           // past the library check
}

TEST_F(IPCamObjectTest, AudioPartSwitchesReceivedAudio) {
    auto object = Make();
    EXPECT_TRUE(object->m_pAudio->GetStream(0, 0, 0));
    // The library's refusal must come back as the result of GetRawData.
    loader_.client.enableAudioResult = false;
    EXPECT_FALSE(object->m_pAudio->GetRawData(true, 0, 0));
    loader_.client.enableAudioResult = true;
    EXPECT_TRUE(object->m_pAudio->GetRawData(false, 0, 0));
    // The library received both requests in order, the refused one included, while GetStream sent
    // it none.
    EXPECT_EQ(loader_.client.audio, (std::vector<bool>{true, false}));
    EXPECT_EQ(sink_.Count("[DX-KORB] Audio GetRawData\n"), 2u);
}

}  // namespace
}  // namespace korb
