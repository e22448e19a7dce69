#include "sim_state.h"

#include <cstdio>
#include <string>

#include "sim_auth.h"

namespace korb::sim {
namespace {

constexpr int kChannelCount = 16;

bool IsOffline(int channel) {
    return channel == 4 || channel == 9 || channel == 13;
}

std::string TwoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02d", n);
    return text;
}

Json::Value Object() {
    return Json::Value(Json::objectValue);
}
Json::Value Array() {
    return Json::Value(Json::arrayValue);
}

// The login and behaviour settings of the simulated recorder. The default
// credentials live here, in one named place, and are overridden by a state
// file, the program's options or the test API.
Json::Value DefaultSettings() {
    Json::Value s = Object();
    s["User"] = "admin";
    s["Password"] = "admin123";
    s["Realm"] = "KORB-NVR";
    s["DigestOpaque"] = false;
    s["NonceLifetimeMs"] = 300000;
    s["TellNonceLifetime"] = false;
    s["PollTimeoutMs"] = 3000;
    s["DigestVariant"] = "standard";
    s["StrictNonceCount"] = false;
    s["StaleEvery"] = 0;
    s["HangAfterChannelList"] = false;
    s["AnswerDelayMs"] = 0;
    return s;
}

Json::Value DeviceInfoBlock(int id, const std::string& name, const std::string& model,
                            const std::string& serial) {
    Json::Value d = Object();
    d["ID"] = id;
    d["DeviceName"] = name;
    d["DeviceType"] = id == 0 ? 0 : 1;
    d["DeviceCode"] = id == 0 ? 3001 : 2001;
    d["DeviceModel"] = model;
    d["SerialNumber"] = serial;
    d["FirmwareVersion"] = id == 0 ? "NVR-B3801.20.10.240118" : "IPC-B2202.12.5.230905";
    d["HardwareID"] = id == 0 ? "A3801" : "B2202";
    d["UbootVersion"] = "U-Boot 2018.01 (Jan 18 2024)";
    return d;
}

Json::Value Stream(int id, int width, int height, int bitrate, int frame_rate) {
    Json::Value s = Object();
    s["ID"] = id;
    s["MainStreamType"] = id;
    s["Enabled"] = 1;
    Json::Value e = Object();
    e["EncodeFormat"] = id == 0 ? 2 : 1;  // 2: H.265, 1: H.264
    e["Resolution"]["Width"] = width;
    e["Resolution"]["Height"] = height;
    e["BitRate"] = bitrate;
    e["BitRateType"] = 0;
    e["FrameRate"] = frame_rate;
    e["GOPType"] = 0;
    e["IFrameInterval"] = 2 * frame_rate;
    e["ImageQuality"] = 0;
    e["SmoothLevel"] = 4;
    e["SVCMode"] = 0;
    e["SmartEncodeMode"] = 0;
    s["VideoEncodeInfo"] = e;
    return s;
}

Json::Value Resolution(int width, int height, int min_rate, int max_rate, int default_rate) {
    Json::Value r = Object();
    r["Width"] = width;
    r["Height"] = height;
    r["MinBitRate"] = min_rate;
    r["MaxBitRate"] = max_rate;
    r["DefaultBitRate"] = default_rate;
    return r;
}

Json::Value VideoCapabilities() {
    Json::Value c = Object();
    c["IsSupportCfg"] = 1;
    c["IsSupportSmoothLevel"] = 1;
    c["IsSupportImageFormat"] = 0;
    c["IsSupportScrambled"] = 0;
    c["EncodeFormatNum"] = 2;
    c["EncodeFormatList"] = Array();
    c["EncodeFormatList"].append(1);
    c["EncodeFormatList"].append(2);
    c["MinIFrameInterval"] = 1;
    c["MaxIFrameInterval"] = 200;
    c["StreamCapabilityNum"] = 2;
    c["StreamCapabilityList"] = Array();
    for (int id = 0; id < 2; ++id) {
        Json::Value s = Object();
        s["ID"] = id;
        s["ResolutionCapabilityList"] = Array();
        if (id == 0) {
            s["ResolutionCapabilityList"].append(Resolution(2560, 1440, 512, 8192, 4096));
            s["ResolutionCapabilityList"].append(Resolution(1920, 1080, 512, 6144, 3072));
        } else {
            s["ResolutionCapabilityList"].append(Resolution(704, 576, 128, 2048, 512));
            s["ResolutionCapabilityList"].append(Resolution(640, 360, 128, 1024, 384));
        }
        s["ResolutionNum"] = s["ResolutionCapabilityList"].size();
        Json::Value smart = Object();
        smart["H264SmartEncodeModeNum"] = 2;
        smart["H264SmartEncodeModeList"] = Array();
        smart["H264SmartEncodeModeList"].append(0);
        smart["H264SmartEncodeModeList"].append(1);
        smart["H265SmartEncodeModeNum"] = 2;
        smart["H265SmartEncodeModeList"] = Array();
        smart["H265SmartEncodeModeList"].append(0);
        smart["H265SmartEncodeModeList"].append(1);
        s["SmartEncode"] = Array();
        s["SmartEncode"].append(smart);
        c["StreamCapabilityList"].append(s);
    }
    c["VideoModeNum"] = 2;
    c["VideoModeInfoList"] = Array();
    for (int fps : {25, 30}) {
        Json::Value mode = Object();
        mode["FrameRate"] = fps;
        Json::Value r = Object();
        r["Width"] = 2560;
        r["Height"] = 1440;
        mode["Resolution"] = Array();
        mode["Resolution"].append(r);
        c["VideoModeInfoList"].append(mode);
    }
    c["GOPTypeNum"] = 1;
    return c;
}

Json::Value AudioCapabilities(int channel) {
    Json::Value a = Object();
    a["AudioInNum"] = 1;
    Json::Value mode = Object();
    mode["Channel"] = channel;
    mode["ModeNum"] = 2;
    mode["ModeList"] = Array();
    mode["ModeList"].append(0);  // line in
    mode["ModeList"].append(1);  // microphone
    a["AudioInModeInfoList"] = Array();
    a["AudioInModeInfoList"].append(mode);
    return a;
}

Json::Value ImageEnhance() {
    Json::Value i = Object();
    i["Brightness"] = 50;
    i["Contrast"] = 50;
    i["Saturation"] = 50;
    i["Sharpness"] = 50;
    i["ImageRotation"] = 0;
    i["2DNoiseReduce"] = 40;
    i["3DNoiseReduce"] = 40;
    i["ImageOffset"] = 0;
    return i;
}

Json::Value TimeSection(const char* begin, const char* end, int arming_type) {
    Json::Value t = Object();
    t["Begin"] = begin;
    t["End"] = end;
    t["ArmingType"] = arming_type;
    return t;
}

Json::Value RecordSchedule(int channel) {
    Json::Value s = Object();
    s["Enabled"] = channel == 5 ? 0 : 1;
    s["IsRedundantStorage"] = 0;
    s["RecordRule"]["PreRecordTime"] = 5;
    s["RecordRule"]["PostRecordTime"] = 30;
    Json::Value days = Array();
    for (int d = 0; d < 7; ++d) {
        Json::Value day = Object();
        day["ID"] = d;
        day["TimeSectionInfos"] = Array();
        if (channel == 2 && d < 5) {
            day["TimeSectionInfos"].append(TimeSection("00:00:00", "08:00:00", 1));
            day["TimeSectionInfos"].append(TimeSection("18:00:00", "24:00:00", 1));
        } else {
            day["TimeSectionInfos"].append(TimeSection("00:00:00", "24:00:00", 0));
        }
        day["Num"] = day["TimeSectionInfos"].size();
        days.append(day);
    }
    s["WeekPlan"]["Num"] = 7;
    s["WeekPlan"]["Days"] = days;
    return s;
}

Json::Value Named(int id, const std::string& name) {
    Json::Value v = Object();
    v["ID"] = id;
    v["Name"] = name;
    return v;
}

Json::Value Ptz(int channel) {
    Json::Value p = Object();
    const bool ptz = channel == 1 || channel == 2;
    p["IsSupportPTZ"] = ptz ? 1 : 0;
    p["IsSupportRecordPatrol"] = channel == 1 ? 1 : 0;
    p["Presets"] = Array();
    p["Patrols"] = Array();
    p["RecordedPatrols"] = Array();
    if (channel == 1) {
        p["Presets"].append(Named(1, "Gate"));
        p["Presets"].append(Named(2, "Parking"));
        p["Presets"].append(Named(3, "Lobby"));
        for (int i = 0; i < 4; ++i) {
            p["Patrols"].append(Named(i, "Patrol " + std::to_string(i + 1)));
        }
        p["RecordedPatrols"].append(Named(0, "Recorded 1"));
        p["RecordedPatrols"].append(Named(1, "Recorded 2"));
    } else if (channel == 2) {
        p["Presets"].append(Named(1, "Home"));
        p["Patrols"].append(Named(0, "Patrol 1"));
    }
    p["FocusInfo"]["Mode"] = 0;
    p["FocusInfo"]["Scene"] = 0;
    // What the last PTZ requests did, for tests to read back.
    p["LastCommand"] = Json::Value(Json::nullValue);
    p["CurrentPreset"] = -1;
    p["ActivePatrol"] = Json::Value(Json::nullValue);
    return p;
}

Json::Value SmartWorkingStatus() {
    Json::Value s = Object();
    s["EnableNum"] = 1;
    s["EnableIDs"] = Array();
    s["EnableIDs"].append(1);
    s["DisableNum"] = 2;
    s["DisableIDs"] = Array();
    s["DisableIDs"].append(2);
    s["DisableIDs"].append(3);
    return s;
}

Json::Value MotionDetectionAreas() {
    Json::Value m = Object();
    Json::Value area = Object();
    area["ID"] = 1;
    area["Sensitivity"] = 50;
    area["LeftTopX"] = 0;
    area["LeftTopY"] = 0;
    area["RightBottomX"] = 10000;
    area["RightBottomY"] = 10000;
    m["Num"] = 1;
    m["RectangleAreas"] = Array();
    m["RectangleAreas"].append(area);
    return m;
}

bool CheckType(const Json::Value& v, Json::ValueType type, const std::string& where,
               std::string* error) {
    if (v.isNull() || type == Json::nullValue || v.type() == type) {
        return true;
    }
    if (error) {
        *error = where + " has the wrong type";
    }
    return false;
}

// Members of "Settings" and their expected types.
struct SettingType {
    const char* name;
    Json::ValueType type;
};
constexpr SettingType kSettingTypes[] = {
    {"User", Json::stringValue},
    {"Password", Json::stringValue},
    {"Realm", Json::stringValue},
    {"DigestOpaque", Json::booleanValue},
    {"NonceLifetimeMs", Json::intValue},
    {"PollTimeoutMs", Json::intValue},
    {"DigestVariant", Json::stringValue},
    {"StrictNonceCount", Json::booleanValue},
    {"StaleEvery", Json::intValue},
    {"HangAfterChannelList", Json::booleanValue},
    {"TellNonceLifetime", Json::booleanValue},
};

}  // namespace

std::string DefaultLiveStreamUrl(int channel, int stream) {
    return "rtsp://127.0.0.1:554/unicast/c" + std::to_string(channel) + "/s" +
           std::to_string(stream) + "/live";
}

Json::Value DefaultChannel(int id) {
    Json::Value c = Object();
    const bool offline = IsOffline(id);
    c["ID"] = id;
    c["Name"] = "Camera " + TwoDigits(id);
    c["ChannelType"] = 0;
    c["Status"] = offline ? 0 : 1;
    c["StreamNums"] = 2;
    c["DeviceType"] = (id == 1 || id == 2) ? 2 : 1;
    c["AllowDistribution"] = 0;
    c["AddType"] = 0;
    c["AccessProtocol"] = id % 2 == 0 ? 1 : 0;
    c["OffReason"] = offline ? 1 : 0;
    c["RemoteIndex"] = 1;
    c["Manufacturer"] = "KORB";
    c["DeviceModel"] = (id == 1 || id == 2) ? "IPC-P6412" : "IPC-B2202";
    c["GBID"] = "340200000013200000" + TwoDigits(id);
    Json::Value address = Object();
    address["AddressType"] = 0;
    // Documentation addresses: nothing ever connects to a channel's camera.
    address["Address"] = "198.51.100." + std::to_string(10 + id);
    address["Port"] = 80;
    address["MAC"] = "48:ea:63:20:00:" + TwoDigits(id);
    address["AccessAddress"] = "";
    c["AddressInfo"] = address;
    c["IsPoEPort"] = id <= 8 ? 1 : 0;

    c["DeviceInfo"] = DeviceInfoBlock(id, c["Name"].asString(), c["DeviceModel"].asString(),
                                      "210235C3" + TwoDigits(id) + "A0000" + TwoDigits(id));
    c["VideoStreams"] = Array();
    c["VideoStreams"].append(Stream(0, 2560, 1440, 4096, 25));
    c["VideoStreams"].append(Stream(1, 704, 576, 512, 25));
    c["LiveStreamURLs"] = Array();
    c["LiveStreamURLs"].append(DefaultLiveStreamUrl(id, 0));
    c["LiveStreamURLs"].append(DefaultLiveStreamUrl(id, 1));
    c["VideoCapabilities"] = VideoCapabilities();
    c["AudioCapabilities"] = AudioCapabilities(id);
    c["ImageEnhance"] = ImageEnhance();
    c["RecordSchedule"] = RecordSchedule(id);
    c["RecordStatus"] = (!offline && c["RecordSchedule"]["Enabled"].asInt() != 0) ? 1 : 0;
    c["SmartWorkingStatus"] = SmartWorkingStatus();
    c["MotionDetectionAreas"] = MotionDetectionAreas();
    c["PTZ"] = Ptz(id);
    return c;
}

Json::Value DefaultRecorderState() {
    Json::Value s = Object();
    s["Settings"] = DefaultSettings();
    s["DeviceInfo"] = DeviceInfoBlock(0, "KORB-NVR-16", "NVR316-16E", "210235C3K8A024000123");
    s["NetworkInterfaces"] = Array();
    for (int i = 1; i <= 2; ++i) {
        Json::Value n = Object();
        n["ID"] = i;
        n["Name"] = "eth" + std::to_string(i - 1);
        n["MAC"] = "48:ea:63:10:20:0" + std::to_string(i);
        s["NetworkInterfaces"].append(n);
    }
    s["Channels"] = Array();
    for (int id = 1; id <= kChannelCount; ++id) {
        s["Channels"].append(DefaultChannel(id));
    }
    s["AlarmInputs"] = Array();
    for (int id = 1; id <= 8; ++id) {
        Json::Value in = Object();
        in["ID"] = id;
        in["Name"] = "Input " + std::to_string(id);
        in["Status"] = (id == 2 || id == 5) ? 1 : 0;
        in["GBID"] = "340200000013400000" + TwoDigits(id);
        in["RunMode"] = 0;
        in["Enabled"] = id == 8 ? 0 : 1;
        s["AlarmInputs"].append(in);
    }
    s["AlarmOutputs"] = Array();
    for (int id = 1; id <= 4; ++id) {
        Json::Value out = Object();
        out["ID"] = id;
        out["Name"] = "Output " + std::to_string(id);
        out["Status"] = 0;
        out["RunMode"] = 0;
        out["Duration"] = 10;
        s["AlarmOutputs"].append(out);
    }
    return s;
}

Json::Value RecorderStateWithChannels(int count, int name_length) {
    Json::Value s = DefaultRecorderState();
    s["Channels"] = Array();
    for (int id = 1; id <= count; ++id) {
        Json::Value c = DefaultChannel(id);
        c["Status"] = 1;
        c["OffReason"] = 0;
        if (name_length > 0) {
            std::string name = "Channel " + std::to_string(id) + " ";
            // Letters up to the length: a name as long as the recorder allows.
            for (size_t i = name.size(); i < static_cast<size_t>(name_length); ++i) {
                name.push_back(static_cast<char>('a' + i % 26));
            }
            name.resize(static_cast<size_t>(name_length));
            c["Name"] = name;
        }
        c["RecordStatus"] = c["RecordSchedule"]["Enabled"].asInt() != 0 ? 1 : 0;
        s["Channels"].append(c);
    }
    return s;
}

bool CompleteState(const Json::Value& in, Json::Value* out, std::string* error) {
    if (!in.isObject()) {
        if (error) {
            *error = "the state is not a JSON object";
        }
        return false;
    }
    const Json::Value defaults = DefaultRecorderState();
    Json::Value state = in;
    for (const auto& name : defaults.getMemberNames()) {
        if (!CheckType(state[name], defaults[name].type(), name, error)) {
            return false;
        }
        if (state[name].isNull()) {
            state[name] = defaults[name];
        }
    }
    for (const auto& setting : kSettingTypes) {
        Json::Value& v = state["Settings"][setting.name];
        const bool int_ok = setting.type == Json::intValue && v.isInt();
        if (!v.isNull() && !int_ok && v.type() != setting.type) {
            if (error) {
                *error = std::string("Settings.") + setting.name + " has the wrong type";
            }
            return false;
        }
        if (v.isNull()) {
            v = defaults["Settings"][setting.name];
        }
    }
    ChallengeVariant variant;
    if (!ParseChallengeVariant(state["Settings"]["DigestVariant"].asString(), &variant)) {
        if (error) {
            *error = "Settings.DigestVariant is not one of " + ChallengeVariantNames();
        }
        return false;
    }
    for (const char* list : {"Channels", "AlarmInputs", "AlarmOutputs", "NetworkInterfaces"}) {
        for (Json::Value& item : state[list]) {
            if (!item.isObject() ||
                (std::string(list) != "NetworkInterfaces" && !item["ID"].isInt())) {
                if (error) {
                    *error = std::string("an element of ") + list +
                             " is not an object with an integer ID";
                }
                return false;
            }
        }
    }
    for (Json::Value& channel : state["Channels"]) {
        const Json::Value full = DefaultChannel(channel["ID"].asInt());
        for (const auto& name : full.getMemberNames()) {
            if (!CheckType(channel[name], full[name].type(), "a channel's " + name, error)) {
                return false;
            }
            if (channel[name].isNull()) {
                channel[name] = full[name];
            }
        }
    }
    *out = state;
    return true;
}

Json::Value* FindById(Json::Value& state, const char* list, int id) {
    Json::Value& items = state[list];
    if (!items.isArray()) {
        return nullptr;
    }
    for (Json::Value& item : items) {
        if (item.isObject() && item["ID"].isInt() && item["ID"].asInt() == id) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace korb::sim
