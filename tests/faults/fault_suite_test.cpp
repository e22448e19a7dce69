// The fault suite: every operation family the host drives, against every way
// a recorder can fail. One table of families (a host call, what a fault must
// give, what the call shows once the recorder is healthy again) crossed with
// one table of faults the simulator injects on the family's path.
//
// Everything runs in-process on korb_core: the host-facing objects (the
// facade, the device manager, the camera object and its parts), the real
// dispatcher and the real transport over HTTP to the simulator on 127.0.0.1,
// with the transport's time-outs shortened so that a hang costs a second.
//
// Each case prints one row "| family | fault | outcome | ms | lines |"; the
// fault table in docs/reliability.md is made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camera/host_record_access.h"
#include "camera/ipcam_connection.h"
#include "camera/ipcam_io_ctrl.h"
#include "camera/ipcam_object.h"
#include "camera/ipcam_video.h"
#include "camera/video_records.h"
#include "device/device_manager.h"
#include "host_api/host_commands.h"
#include "host_api/host_records.h"
#include "host_login.h"
#include "http/http_handler_imp.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "plugin/korb_imp.h"
#include "plugin/onvif_set_info_main.h"
#include "ptz/ipcam_ptz.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb::faults {
namespace {

using sim::Fault;
using sim::RecorderSim;

// Short transport time-outs: a hang costs one exchange time-out.
constexpr uint32_t kConnectMs = 1000;
constexpr uint32_t kExchangeMs = 1000;
constexpr uint32_t kLongPollMs = 2000;
// Slow, but well inside the exchange time-out.
constexpr int kSlowMs = 250;
// The CGI path's socket time-out (the login record's word at 416).
constexpr uint32_t kCgiTimeoutMs = 1000;
// What a call may take beyond its exchanges' time-outs (sanitizer builds are slow).
constexpr int64_t kCallSlackMs = 2000;
// Bytes of an answer sent before the connection is cut: past the status line
// and the headers, inside the body.
constexpr long long kCutAfterBytes = 180;
// The CGI answer is short: cut it just after its status line.
constexpr long long kCgiCutAfterBytes = 24;

constexpr char kChannelName[] = "CH1_0";
constexpr char kLiveUrl[] = "rtsp://127.0.0.1:554/unicast/c1/s0/live";

// --- Faults -----------------------------------------------------------------

enum class FaultKind {
    kHang,
    kReset,
    kCut,
    kStatus500,
    kUnauthorized,
    kGarbage,
    kTruncated,
    kOversized,
    kRefusal,
    kSlow,
};

struct FaultRow {
    FaultKind kind;
    const char* name;
    const char* description;
    // The line the transport or the dispatcher writes for this fault on a
    // LAPI exchange; null when the exchange succeeds.
    const char* line;
};

const FaultRow kFaults[] = {
    {FaultKind::kHang, "hang", "never answers", "Operation timed out"},
    {FaultKind::kReset, "reset", "resets the connection mid-answer", "Connection reset by peer"},
    {FaultKind::kCut, "cut", "closes the connection mid-body", "transfer closed"},
    {FaultKind::kStatus500, "status500", "answers HTTP 500",
     "[DX-KORB] HTTP request failed with status code 500"},
    {FaultKind::kUnauthorized, "unauthorized", "answers 401 forever",
     "[DX-KORB] HTTP request failed with status code 401 after authentication"},
    {FaultKind::kGarbage, "garbage", "answers 200 with bytes that are not JSON",
     "the answer is not a JSON envelope"},
    {FaultKind::kTruncated, "truncated", "answers 200 with an envelope cut short",
     "the answer is not a JSON envelope"},
    {FaultKind::kOversized, "oversized", "answers a valid envelope of 9 MiB, past the bound",
     "exceeds the limit of 8388608"},
    {FaultKind::kRefusal, "refusal", "answers a valid envelope with ResponseCode 1, 50808",
     "refused: ResponseCode 1, StatusCode 50808"},
    {FaultKind::kSlow, "slow", "answers after 250 ms", nullptr},
};

constexpr char kGarbageBody[] =
    "\x7f"
    "ELF\x02\x01 <html>502 Bad Gateway</html> {[}";
constexpr char kTruncatedBody[] =
    "{\"Response\": {\"ResponseURL\": \"/LAPI/V1.0\", \"CreatedID\": -1, \"ResponseCode\": 0, "
    "\"SubResponseCode\": 0, \"ResponseString\": \"Succeed\", \"StatusCode\": 0, "
    "\"StatusString\": \"Succeed\", \"Data\": {\"Nu";

Fault MakeFault(FaultKind kind, const std::string& path, long long cut_after) {
    switch (kind) {
        case FaultKind::kHang:
            return Fault::Hang(path);
        case FaultKind::kReset:
            return Fault::ResetAfter(path, cut_after);
        case FaultKind::kCut:
            return Fault::CloseAfter(path, cut_after);
        case FaultKind::kStatus500:
            return Fault::Status(path, 500);
        case FaultKind::kUnauthorized:
            return Fault::UnauthorizedForever(path);
        case FaultKind::kGarbage:
            return Fault::RawBody(path, kGarbageBody);
        case FaultKind::kTruncated:
            return Fault::RawBody(path, kTruncatedBody);
        case FaultKind::kOversized:
            return Fault::Oversized(path, 9u * 1024u * 1024u);
        case FaultKind::kRefusal:
            return Fault::Refusal(path, 1, kStatusLoginRefused50808, "Fail");
        case FaultKind::kSlow:
            return Fault::Delay(path, kSlowMs);
    }
    return Fault::Status(path, 500);
}

// --- The rig: simulator, device manager, facade, one camera ------------------

enum class Outcome {
    kFailed,        // the call answered failure
    kSucceeded,     // the call answered success with what the recorder has now
    kCached,        // the call answered success from what the plug-in kept
    kPartial,       // the call answered success and left out what the recorder did not give
    kFalseSuccess,  // the call answered success, but the recorder did not do it or said
                    // something else: a fault of the plug-in
};

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kFailed:
            return "fails";
        case Outcome::kSucceeded:
            return "succeeds";
        case Outcome::kCached:
            return "cached answer";
        case Outcome::kPartial:
            return "partial answer";
        case Outcome::kFalseSuccess:
            return "FALSE SUCCESS";
    }
    return "?";
}

// A two-channel recorder (channel 1 with PTZ): loops over channels stay short.
Json::Value SmallRecorder() {
    Json::Value state(Json::objectValue);
    Json::Value channel(Json::objectValue);
    channel["ID"] = 1;
    state["Channels"].append(channel);
    channel["ID"] = 2;
    state["Channels"].append(channel);
    return state;
}

sim::RecorderSimOptions SmallRecorderOptions() {
    sim::RecorderSimOptions options;
    options.state = SmallRecorder();
    return options;
}

struct Rig {
    Rig() : sim(SmallRecorderOptions()) {}

    LoginInfo MakeCameraLogin() const {
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim.port(), sim.user(), sim.password(), kChannelName);
        login.hostWords[LoginWord(416)] = kCgiTimeoutMs;
        return login;
    }

    // One DURerIConnect; the host status it reported (-1: no callback).
    int32_t Connect(int32_t* index, IDURerIObject** object, CamInfo* cam_info = nullptr) {
        LoginInfo login = MakeCameraLogin();
        host::RecordingConnectCallback callback;
        *index = korb->Connect(&login, &callback, object);
        const std::vector<host::ConnectCall> calls = callback.Calls();
        EXPECT_EQ(calls.size(), 1u) << "the host hears of each login exactly once";
        if (calls.empty()) {
            return -1;
        }
        if (cam_info != nullptr && calls[0].hasCamInfo) {
            *cam_info = calls[0].camInfo;
        }
        return calls[0].status;
    }

    // A healthy login of CH1_0; the camera the families drive.
    bool LogIn() {
        IDURerIObject* object = nullptr;
        if (Connect(&index, &object) != 0 || object == nullptr) {
            return false;
        }
        // The manager's cameras come from the IPCamObject factory.
        camera = static_cast<IPCamObject*>(manager->GetDeviceObject(index));
        return camera != nullptr;
    }

    Json::Value Channel1() const { return sim.Channel(1); }

    // Member order: the simulator goes last, after everything that talks to it.
    RecorderSim sim;
    ManualClock clock;
    testing::CapturingSink sink;
    host::RecordingObjectCallback events;  // outlives the cameras that may call it
    IPCamObjectFactory cameraFactory;      // cameras on the process-wide loader
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<KORB_Imp> korb;
    int32_t index = -1;
    IPCamObject* camera = nullptr;
    testing::FakeRtspClient rtsp;             // opens only what looks like an RTSP URL
    std::unique_ptr<IPCamVideo> streamVideo;  // the camera's video part on the client above
    std::vector<uint8_t> settings;            // a 328 record, for 327
    FaultKind fault = FaultKind::kSlow;       // the fault of the case
    std::string note;                         // what the call saw, for the table
};

// --- Families ----------------------------------------------------------------
// Each call runs the host call once. attempt 0 runs under the fault, attempt
// 1 against the healthy recorder; writes use a value of their attempt, so
// that the healthy run shows its own effect.

bool PrepareNothing(Rig&) {
    return true;
}

bool PrepareCamera(Rig& rig) {
    return rig.LogIn();
}

// -- login
Outcome Login(Rig& rig, int) {
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    const int32_t status = rig.Connect(&index, &object);
    rig.note = "status " + std::to_string(status);
    if (status != 0) {
        EXPECT_EQ(index, -1);
        EXPECT_EQ(object, nullptr);
        // The recorder's refusal code reaches the host as status 2.
        EXPECT_EQ(status, rig.fault == FaultKind::kRefusal ? 2 : 1);
        return Outcome::kFailed;
    }
    return index >= 0 && object != nullptr ? Outcome::kSucceeded : Outcome::kFailed;
}

// -- login whose camera information cannot be read (405, 408 fail)
Outcome LoginCamInfo(Rig& rig, int) {
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    CamInfo cam_info{};
    const int32_t status = rig.Connect(&index, &object, &cam_info);
    rig.note =
        "status " + std::to_string(status) + ", model \"" + std::string(cam_info.modelName) + "\"";
    if (status != 0) {
        return Outcome::kFailed;
    }
    // Without the device information the head of the record stays zero;
    // the words from the channel mask on are still filled.
    if (cam_info.modelName[0] == '\0') {
        EXPECT_EQ(cam_info.cameraCount, 0u);
        EXPECT_EQ(cam_info.channelMask, 0x3u);
        return Outcome::kPartial;
    }
    return std::string(cam_info.modelName) == "KORB-NVR-16" ? Outcome::kSucceeded
                                                            : Outcome::kFalseSuccess;
}

// -- login while the channel list is cached and due for renewal
bool PrepareRenewal(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    rig.sim.UpdateState([](Json::Value& state) { state["Channels"][0]["Name"] = "Renamed"; });
    rig.clock.Advance(kChannelListRenewMs + 1);
    return true;
}

Outcome LoginRenewal(Rig& rig, int attempt) {
    if (attempt == 1) {
        // The failed renewal counted as a use: the list is due again a minute later.
        rig.clock.Advance(kChannelListRenewMs + 1);
    }
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    CamInfo cam_info{};
    const int32_t status = rig.Connect(&index, &object, &cam_info);
    rig.note = "status " + std::to_string(status);
    if (status != 0) {
        return Outcome::kFailed;
    }
    const std::string name(cam_info.cameras[0].name);
    rig.note += ", camera 1 \"" + name + "\"";
    return name == "Renamed" ? Outcome::kSucceeded : Outcome::kCached;
}

// -- model name (287): the device-information cache, due for renewal
bool PrepareExpiredDeviceInfo(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    rig.clock.Advance(kDeviceInfoLifetimeMs + 1);
    return true;
}

Outcome ModelName(Rig& rig, int) {
    uint8_t record[256] = {};
    if (!rig.camera->connection()->Extend(287, record, nullptr)) {
        return Outcome::kFailed;
    }
    const std::string model(reinterpret_cast<const char*>(record) + kModelTextOffset);
    rig.note = "\"" + model + "\"";
    return model == rig.sim.State()["DeviceInfo"]["DeviceModel"].asString()
               ? Outcome::kSucceeded
               : Outcome::kFalseSuccess;
}

// -- camera list (384): the channel list and each online channel's audio capabilities
Outcome CameraList(Rig& rig, int) {
    const CamList* list = nullptr;
    if (!rig.camera->connection()->Extend(384, &list, nullptr) || list == nullptr) {
        return Outcome::kFailed;
    }
    if (list->count != 2 || list->items == nullptr) {
        return Outcome::kFalseSuccess;
    }
    rig.note = "audio flags " + std::to_string(list->items[0].hasAudio) + "," +
               std::to_string(list->items[1].hasAudio);
    if (list->items[1].hasAudio != 1) {
        return Outcome::kFalseSuccess;  // channel 2 was never faulted
    }
    return list->items[0].hasAudio == 1 ? Outcome::kSucceeded : Outcome::kPartial;
}

// -- I/O details: the I/O-list cache, due for renewal
bool PrepareExpiredIOLists(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    rig.clock.Advance(kIOListsLifetimeMs + 1);
    return true;
}

Outcome IODetails(Rig& rig, int) {
    auto info = std::make_unique<IOInfo>();
    std::memset(info.get(), 0xEE, sizeof(IOInfo));
    if (!rig.camera->ioCtrl()->GetIODetailSetting(info.get(), 0, 0)) {
        EXPECT_EQ(info->inputCount, 0u);
        EXPECT_EQ(info->outputCount, 0u);
        return Outcome::kFailed;
    }
    rig.note = std::to_string(info->inputCount) + " inputs, " + std::to_string(info->outputCount) +
               " outputs";
    return info->inputCount == 8 && info->outputCount == 4 ? Outcome::kSucceeded
                                                           : Outcome::kFalseSuccess;
}

// -- record-status events (376): the thread's report of the record status
Outcome RecordStatusEvents(Rig& rig, int) {
    host::RecordingObjectCallback& events = rig.events;
    events.Clear();
    rig.camera->SetCallback(&events);
    IPCamConnection* connection = rig.camera->connection();
    connection->SetRecordStatusPeriod(100);
    uint8_t on[8] = {};
    StoreHostWord(on, kEventSwitchOffset, 1);
    EXPECT_TRUE(connection->Extend(376, on, nullptr));
    // The first report comes after one exchange, or the thread ends.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs + kCallSlackMs);
    bool reported = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (events.CountEvents(kEventRecordStatus) > 0) {
            reported = true;
            break;
        }
        if (!connection->PullThreadRunning()) {
            reported = events.CountEvents(kEventRecordStatus) > 0;
            break;
        }
        SleepMs(10);
    }
    const bool running = connection->PullThreadRunning();
    uint8_t off[8] = {};
    EXPECT_TRUE(connection->Extend(376, off, nullptr));
    rig.note = reported ? "event reported" : (running ? "no event yet" : "thread ended");
    if (!reported) {
        EXPECT_FALSE(running) << "a thread whose recorder does not answer ends";
    }
    return reported ? Outcome::kSucceeded : Outcome::kFailed;
}

// -- live stream: the live URL (415) and the library's Start
bool PrepareStream(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    IPCamObject* c = rig.camera;
    CameraContext camera = c->video()->camera();
    camera.library = &rig.rtsp;
    rig.rtsp.startOnlyRtspUrls = true;
    rig.streamVideo = std::make_unique<IPCamVideo>(camera);
    return true;
}

Outcome LiveStream(Rig& rig, int) {
    rig.rtsp.starts.clear();
    const bool started = rig.streamVideo->GetStream(true, 0, nullptr);
    const std::string url = rig.rtsp.starts.empty() ? std::string() : rig.rtsp.starts.back().url;
    rig.note = "URL \"" + url + "\"";
    if (!started) {
        EXPECT_FALSE(rig.streamVideo->running());
        return Outcome::kFailed;
    }
    EXPECT_TRUE(rig.streamVideo->GetStream(false, 0, nullptr));
    return url == kLiveUrl ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- picture attributes (91, 92)
Outcome ReadAttribute(Rig& rig, int) {
    uint8_t record[sizeof(VideoAttributeRecord)] = {};
    StoreHostWord(record, offsetof(VideoAttributeRecord, kind), kAttributeBrightness);
    if (!rig.camera->video()->Extend(CMD_VS_GET_CAMERA_ATTRIBUTE_EXTRA, record, nullptr)) {
        return Outcome::kFailed;
    }
    const uint32_t value = LoadHostWord(record, offsetof(VideoAttributeRecord, value));
    rig.note = "brightness " + std::to_string(value);
    return static_cast<int>(value) == rig.Channel1()["ImageEnhance"]["Brightness"].asInt()
               ? Outcome::kSucceeded
               : Outcome::kFalseSuccess;
}

Outcome WriteAttribute(Rig& rig, int attempt) {
    const int32_t wanted = 40 + attempt;
    uint8_t record[sizeof(VideoAttributeRecord)] = {};
    StoreHostWord(record, offsetof(VideoAttributeRecord, kind), kAttributeBrightness);
    StoreHostWord(record, offsetof(VideoAttributeRecord, mode), 0);
    StoreHostWord(record, offsetof(VideoAttributeRecord, value), static_cast<uint32_t>(wanted));
    if (!rig.camera->video()->Extend(CMD_VS_SET_CAMERA_ATTRIBUTE_EXTRA, record, nullptr)) {
        return Outcome::kFailed;
    }
    const int32_t now = rig.Channel1()["ImageEnhance"]["Brightness"].asInt();
    rig.note = "brightness " + std::to_string(now);
    return now == wanted ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- stream settings (328, 327)
Outcome ReadStreamSettings(Rig& rig, int) {
    std::vector<uint8_t> record(sizeof(StreamSettingsRecord), 0xEE);
    if (!rig.camera->video()->Extend(CMD_VS_GET_VS_SETTINGS, record.data(), nullptr)) {
        return Outcome::kFailed;
    }
    const uint32_t count = LoadHostWord(record.data(), offsetof(StreamSettingsRecord, streamCount));
    rig.note = std::to_string(count) + " streams";
    return count == 2 ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

bool PrepareStreamSettings(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    rig.settings.assign(sizeof(StreamSettingsRecord), 0);
    return rig.camera->video()->Extend(CMD_VS_GET_VS_SETTINGS, rig.settings.data(), nullptr);
}

Outcome WriteStreamSettings(Rig& rig, int attempt) {
    const int wanted = 10 + attempt;
    const size_t frame_rate =
        offsetof(StreamSettingsRecord, streams) + offsetof(StreamSettingsEntry, cbrFrameRate);
    StoreHostWord(rig.settings.data(), frame_rate, static_cast<uint32_t>(wanted));
    if (!rig.camera->video()->Extend(CMD_VS_SET_VS_SETTINGS,
                                     rig.settings.data() + kStreamSettingsWriteOffset, nullptr)) {
        return Outcome::kFailed;
    }
    const int now = rig.Channel1()["VideoStreams"][0]["VideoEncodeInfo"]["FrameRate"].asInt();
    rig.note = "frame rate " + std::to_string(now);
    return now == wanted ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- record switch (283): read the channel's schedule, write it back switched on
bool PrepareRecordSwitch(Rig& rig) {
    if (!rig.LogIn()) {
        return false;
    }
    rig.sim.UpdateState(
        [](Json::Value& state) { state["Channels"][0]["RecordSchedule"]["Enabled"] = 0; });
    return true;
}

Outcome RecordSwitch(Rig& rig, int) {
    uint8_t record[256] = {};
    StoreHostWord(record, kMonitorSwitchOffset, 1);
    if (!rig.camera->connection()->Extend(IPCAM_SET_MONITOR_BY_CAM, record, nullptr)) {
        return Outcome::kFailed;
    }
    const int enabled = rig.Channel1()["RecordSchedule"]["Enabled"].asInt();
    rig.note = "schedule enabled " + std::to_string(enabled);
    return enabled == 1 ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- PTZ move (action 0, up at speed 3)
Outcome PtzMove(Rig& rig, int) {
    if (!rig.camera->ptz()->SetPTZAction(0, 0, 3, nullptr)) {
        return Outcome::kFailed;
    }
    const uint32_t command = rig.Channel1()["PTZ"]["LastCommand"]["PTZCmd"].asUInt();
    rig.note = "PTZCmd " + std::to_string(command);
    return command == 1026 ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- alarm output switch: the output list as a check, then the manual alarm
Outcome OutputSwitch(Rig& rig, int attempt) {
    const int32_t value = attempt == 0 ? 1 : 0;
    if (attempt == 1) {
        rig.sim.SetOutputStatus(1, 1);
    }
    if (!rig.camera->ioCtrl()->SetOutputPinValue(0, value, 0, 0)) {
        return Outcome::kFailed;
    }
    const int now = rig.sim.State()["AlarmOutputs"][0]["Status"].asInt();
    rig.note = "output 1 status " + std::to_string(now);
    return now == value ? Outcome::kSucceeded : Outcome::kFalseSuccess;
}

// -- profile query (DURerISetInfo 366): the channel list, then two live URLs per channel
Outcome ProfileQueryCall(Rig& rig, int) {
    ProfileQuery query{};
    std::snprintf(query.address, sizeof(query.address), "127.0.0.1");
    query.port = rig.sim.port();
    std::snprintf(query.userName, sizeof(query.userName), "%s", rig.sim.user().c_str());
    std::snprintf(query.password, sizeof(query.password), "%s", rig.sim.password().c_str());
    auto entries = std::make_unique<ProfileEntry[]>(8);
    ProfileQueryParam param{};
    param.query = &query;
    param.entries = entries.get();
    param.enabled = 1;
    const int32_t answer = rig.korb->SetInfo(IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO, &param);
    rig.note = "answer " + std::to_string(answer);
    if (answer != 1) {
        EXPECT_EQ(entries[0].name[0], '\0') << "nothing is written for a failed query";
        return Outcome::kFailed;
    }
    const bool all =
        std::string(entries[0].name) == "CH1_0" && std::string(entries[3].name) == "CH2_1";
    return all ? Outcome::kSucceeded : Outcome::kPartial;
}

// -- the CGI path: a two-byte PTZ command over a plain socket with Basic credentials
Outcome CgiCommand(Rig& rig, int) {
    const uint8_t command[2] = {0, 1};  // code 1: /cgi-bin/com/ptz.cgi?gotoserverautopanno=1
    return rig.camera->ptz()->SetPTZActionByCmd(0, command, 2, nullptr) ? Outcome::kSucceeded
                                                                        : Outcome::kFailed;
}

struct Exception {
    FaultKind fault;
    Outcome outcome;
};

struct FamilyRow {
    const char* name;       // for the case name and the table
    const char* operation;  // the host call
    const char* path;       // the faulted path; a prefix when prefix is set
    bool prefix;
    const char* method;  // empty: every method
    // The most exchanges one call makes while the fault holds (its time bound).
    int exchanges;
    bool (*prepare)(Rig&);
    Outcome (*call)(Rig&, int attempt);
    Outcome onFault;                    // what a fault gives the call
    std::vector<Exception> exceptions;  // faults that give something else
    bool lapi;                          // the exchange goes through the LAPI transport
    const char* callLine;               // the line every call writes
    const char* failureLine;            // the line a failed call writes, where there is one

    Outcome Expected(FaultKind fault) const {
        for (const Exception& e : exceptions) {
            if (e.fault == fault) {
                return e.outcome;
            }
        }
        return fault == FaultKind::kSlow ? Outcome::kSucceeded : onFault;
    }
};

// The paths below /LAPI/V1.0.
#define LAPI(path) "/LAPI/V1.0" path

// The CGI path judges an answer by its status line alone: any answer that
// says 200 OK counts, whatever follows it; a reset after a few bytes does not.
const std::vector<Exception> kCgiExceptions = {
    {FaultKind::kCut, Outcome::kSucceeded},
    {FaultKind::kGarbage, Outcome::kSucceeded},
    {FaultKind::kTruncated, Outcome::kSucceeded},
    {FaultKind::kOversized, Outcome::kSucceeded},
};

// clang-format off
const FamilyRow kFamilies[] = {
    // name, host call, faulted path, prefix, method, exchanges, prepare, call,
    // outcome under a fault, exceptions, LAPI, call line, failure line
    {"login", "DURerIConnect, first login to the recorder (407)",
     LAPI("/Channels/System/ChannelDetailInfos"), false, "", 1, PrepareNothing, Login,
     Outcome::kFailed, {}, true, "LAPI Start, Command: 407", nullptr},
    {"login_caminfo", "DURerIConnect, device information for CamInfo (405, 408)",
     LAPI("/System/DeviceInfo"), false, "", 1, PrepareNothing, LoginCamInfo,
     Outcome::kPartial, {}, true, "Login OK. IP=127.0.0.1", nullptr},
    {"login_renewal", "DURerIConnect, channel list older than a minute (407)",
     LAPI("/Channels/System/ChannelDetailInfos"), false, "", 1, PrepareRenewal, LoginRenewal,
     Outcome::kCached, {{FaultKind::kRefusal, Outcome::kFailed}}, true,
     "LAPI Start, Command: 407", nullptr},
    {"model_name", "connection Extend 287, device information older than 10 minutes (405, 408)",
     LAPI("/System/DeviceInfo"), false, "", 1, PrepareExpiredDeviceInfo, ModelName,
     Outcome::kFailed, {}, true, "IPCAM_GET_DEVICE_MODELNAME", nullptr},
    {"camera_list", "connection Extend 384 (channel list, 414 per online channel)",
     LAPI("/Channels/1/Media/Audio/Capabilities"), false, "", 1, PrepareCamera, CameraList,
     Outcome::kPartial, {}, true, "IPCAM_GET_KORB_CAM_INFO", nullptr},
    {"io_details", "I/O GetIODetailSetting, lists older than a minute (429, 425)",
     LAPI("/IO/OutputSwitches/BasicInfos"), false, "", 1, PrepareExpiredIOLists, IODetails,
     Outcome::kFailed, {}, true, "IOCtrl : GetIODetailSetting", "[DX-KORB] Get Output fail"},
    {"record_status", "connection Extend 376 on: record-status thread (421)",
     LAPI("/Channels/System/RecordStatus"), false, "", 1, PrepareCamera, RecordStatusEvents,
     Outcome::kFailed, {}, true, "CMD_VS_ENABLE_ONVIF_EVENT2 CreatePullThread",
     "UpdateRecStatusInfo: LAPI_GET_RECORD_STATUS Failed."},
    {"live_stream", "video GetStream on (415, then the library's Start)",
     LAPI("/Channels/1/Media/Video/Streams/0/LiveStreamURL"), false, "", 1, PrepareStream,
     LiveStream, Outcome::kFailed, {}, true, "GetStream ip=127.0.0.1", "RTSP_Start ip=127.0.0.1"},
    {"attributes_read", "video Extend 91 (416 for each picture value)",
     LAPI("/Channels/1/Image/Enhance"), false, "GET", 4, PrepareCamera, ReadAttribute,
     Outcome::kFailed, {}, true, "IPCamVideo Extend, Index: 1, Command: 91", nullptr},
    {"attributes_write", "video Extend 92 (416, then 417)",
     LAPI("/Channels/1/Image/Enhance"), false, "PUT", 1, PrepareCamera, WriteAttribute,
     Outcome::kFailed, {}, true, "IPCamVideo Extend, Index: 1, Command: 92", nullptr},
    {"stream_settings_read", "video Extend 328 (411)",
     LAPI("/Channels/1/Media/Video/Streams/DetailInfos"), false, "GET", 1, PrepareCamera,
     ReadStreamSettings, Outcome::kFailed, {}, true, "IPCamVideo Extend, Index: 1, Command: 328",
     nullptr},
    {"stream_settings_write", "video Extend 327 (411, then 412)",
     LAPI("/Channels/1/Media/Video/Streams/DetailInfos"), false, "PUT", 1, PrepareStreamSettings,
     WriteStreamSettings, Outcome::kFailed, {}, true, "IPCamVideo Extend, Index: 1, Command: 327",
     nullptr},
    {"record_switch", "connection Extend 283 (439, then 440)",
     LAPI("/Channels/1/Storage/Schedule/Record"), false, "PUT", 1, PrepareRecordSwitch,
     RecordSwitch, Outcome::kFailed, {}, true, "IPCAM_SET_MONITOR_BY_CAM", nullptr},
    {"ptz_move", "PTZ SetPTZAction up (433)",
     LAPI("/Channels/1/PTZ/PTZCtrl"), false, "", 1, PrepareCamera, PtzMove,
     Outcome::kFailed, {}, true, "IPCamPTZ: SetPTZAction by Action", nullptr},
    {"output_switch", "I/O SetOutputPinValue (429, then 431)",
     LAPI("/IO/OutputSwitches/ManualAlarm"), false, "", 1, PrepareCamera, OutputSwitch,
     Outcome::kFailed, {}, true, "IOCtrl : SetOutputPinValue", "[DX-KORB] SetIOTrigger fail"},
    {"profile_query", "DURerISetInfo 366 (407, then 415 per stream)",
     LAPI("/Channels/System/ChannelDetailInfos"), false, "", 1, PrepareNothing, ProfileQueryCall,
     Outcome::kFailed, {}, true, "OnvifSetInfoMain::GetProfileAndImage", nullptr},
    {"cgi_ptz", "PTZ SetPTZActionByCmd with two bytes (CGI over a plain socket)",
     "/cgi-bin/com/ptz.cgi", true, "", 1, PrepareCamera, CgiCommand,
     Outcome::kFailed, kCgiExceptions, false, "IPCamPTZ: SetPTZAction by Cmd", nullptr},
};
// clang-format on

#undef LAPI

// --- The suite ---------------------------------------------------------------

struct Case {
    size_t family;
    size_t fault;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (size_t f = 0; f < std::size(kFamilies); ++f) {
        for (size_t k = 0; k < std::size(kFaults); ++k) {
            cases.push_back({f, k});
        }
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kFamilies[info.param.family].name) + "_" + kFaults[info.param.fault].name;
}

// The lines of the call that tell what went wrong (not the routine ones).
std::string FailureLines(const std::vector<std::string>& entries, const FamilyRow& family,
                         const FaultRow& fault) {
    std::string out;
    auto add = [&out](const std::string& text) {
        if (out.find(text) == std::string::npos) {
            out += (out.empty() ? "" : "; ") + text;
        }
    };
    for (std::string e : entries) {
        while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) {
            e.pop_back();
        }
        if ((fault.line != nullptr && e.find(fault.line) != std::string::npos) ||
            (family.failureLine != nullptr && e.find(family.failureLine) != std::string::npos) ||
            e.find("failed") != std::string::npos || e.find("Failed") != std::string::npos ||
            e.find(" fail") != std::string::npos || e.find("timed out") != std::string::npos ||
            e.find("closed") != std::string::npos || e.find("reset") != std::string::npos) {
            add(e);
        }
    }
    return out.empty() ? "-" : out;
}

class FaultSuite : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        previousTimeouts_ = GetHttpTimeouts();
        HttpTimeouts timeouts;
        timeouts.connect_ms = kConnectMs;
        timeouts.exchange_ms = kExchangeMs;
        timeouts.long_poll_ms = kLongPollMs;
        SetHttpTimeouts(timeouts);
        rig_ = std::make_unique<Rig>();
        previousClock_ = SetClock(&rig_->clock);
        std::string error;
        ASSERT_TRUE(rig_->sim.Start(&error)) << error;
        rig_->manager = std::make_unique<DeviceManager>(&rig_->cameraFactory);
        rig_->korb = std::make_unique<KORB_Imp>(rig_->manager.get());
    }
    void TearDown() override {
        // Cameras (and their threads) go before the clock they read.
        rig_->streamVideo.reset();
        rig_->korb.reset();
        rig_->manager.reset();
        SetClock(previousClock_);
        rig_.reset();
        SetHttpTimeouts(previousTimeouts_);
    }

    std::unique_ptr<Rig> rig_;
    Clock* previousClock_ = nullptr;
    HttpTimeouts previousTimeouts_;
};

TEST_P(FaultSuite, CallAnswersWithinItsTimeOutsAndThePlugInStaysUsable) {
    const FamilyRow& family = kFamilies[GetParam().family];
    const FaultRow& fault = kFaults[GetParam().fault];
    Rig& rig = *rig_;
    rig.fault = fault.kind;
    ASSERT_TRUE(family.prepare(rig)) << "the healthy recorder must serve the setup";

    Fault injected =
        MakeFault(fault.kind, family.path, family.lapi ? kCutAfterBytes : kCgiCutAfterBytes);
    if (family.prefix) {
        injected.Prefix();
    }
    if (family.method[0] != '\0') {
        injected.ForMethod(family.method);
    }
    ASSERT_GT(rig.sim.AddFault(injected), 0);
    const size_t first_entry = rig.sink.Entries().size();
    const size_t requests_before = rig.sim.Log().size();

    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = family.call(rig, 0);
    const int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    const std::string note = rig.note;
    std::vector<std::string> lines = rig.sink.Entries();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first_entry));

    bool faulted = false;
    const std::vector<sim::LoggedRequest> log = rig.sim.Log();
    for (size_t i = requests_before; i < log.size(); ++i) {
        faulted = faulted || !log[i].fault.empty();
    }
    EXPECT_TRUE(faulted) << "the call never reached the faulted path";

    // The call answers with the failure this fault must give, within its time-outs.
    EXPECT_EQ(OutcomeName(outcome), std::string(OutcomeName(family.Expected(fault.kind)))) << note;
    const uint32_t per_exchange = family.lapi ? kExchangeMs : kCgiTimeoutMs;
    EXPECT_LE(elapsed_ms, family.exchanges * static_cast<int64_t>(per_exchange) + kCallSlackMs);

    // Its debug lines: the call's own, the transport's or the dispatcher's for
    // the failed exchange, and the family's failure line.
    auto written = [&lines](const char* text) {
        return std::any_of(lines.begin(), lines.end(), [text](const std::string& e) {
            return e.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(written(family.callLine)) << family.callLine;
    if (family.lapi && fault.line != nullptr) {
        EXPECT_TRUE(written(fault.line)) << fault.line;
    }
    if (outcome == Outcome::kFailed && family.failureLine != nullptr) {
        EXPECT_TRUE(written(family.failureLine)) << family.failureLine;
    }

    // Healthy again: the same call succeeds with what the recorder has now.
    rig.sim.ClearFaults();
    rig.note.clear();
    const Outcome healthy = family.call(rig, 1);
    EXPECT_EQ(OutcomeName(healthy), std::string(OutcomeName(Outcome::kSucceeded))) << rig.note;

    std::printf("| %s | %s | %s | %lld | %s | %s | %s |\n", family.name, fault.name,
                OutcomeName(outcome), static_cast<long long>(elapsed_ms),
                note.empty() ? "-" : note.c_str(), FailureLines(lines, family, fault).c_str(),
                healthy == Outcome::kSucceeded ? "yes" : "NO");
}

INSTANTIATE_TEST_SUITE_P(Families, FaultSuite, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace korb::faults
