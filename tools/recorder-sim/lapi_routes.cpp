#include "lapi_routes.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <vector>

#include "recorder_sim.h"
#include "sim_state.h"

namespace korb::sim {
namespace {

Json::Value Object() {
    return Json::Value(Json::objectValue);
}
Json::Value Array() {
    return Json::Value(Json::arrayValue);
}

// Everything a route handler sees.
struct RouteContext {
    Json::Value& state;
    Subscriptions& subscriptions;
    const LapiCall& call;
    std::vector<std::string> args;  // the pattern's captures
    Json::Value body;               // the parsed body; null when there is none
};

using RouteHandler = LapiReply (*)(RouteContext&);

struct Route {
    const char* method;
    const char* pattern;  // after /LAPI/V1.0
    RouteHandler handler;
    bool needs_body;  // a body that is absent or not a JSON object is refused
};

LapiReply Ok(Json::Value data = Object()) {
    LapiReply reply;
    reply.data = std::move(data);
    return reply;
}

LapiReply Invalid(const std::string& text) {
    return Refusal(kCodeInvalidParam, text);
}

// Numbers in URLs: decimal, within the signed 32-bit range.
bool ToInt(const std::string& text, int* out) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < -2147483647L - 1 ||
        value > 2147483647L) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// The channel named by the first capture, or null with reply set to a refusal.
Json::Value* ChannelOf(RouteContext& ctx, LapiReply* reply) {
    int id = 0;
    Json::Value* channel = nullptr;
    if (!ctx.args.empty() && ToInt(ctx.args[0], &id)) {
        channel = FindById(ctx.state, "Channels", id);
    }
    if (!channel) {
        *reply = Invalid("No Such Channel");
    }
    return channel;
}

// The PTZ block of a channel that has PTZ, or null with reply set.
Json::Value* PtzOf(RouteContext& ctx, LapiReply* reply) {
    Json::Value* channel = ChannelOf(ctx, reply);
    if (!channel) {
        return nullptr;
    }
    Json::Value& ptz = (*channel)["PTZ"];
    if (!ptz.isObject() || ptz["IsSupportPTZ"].asInt() == 0) {
        *reply = Refusal(kCodeNotSupported, "PTZ Not Supported");
        return nullptr;
    }
    return &ptz;
}

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Copies the listed members of from that are present.
Json::Value Pick(const Json::Value& from, std::initializer_list<const char*> names) {
    Json::Value out = Object();
    for (const char* name : names) {
        if (from.isMember(name)) {
            out[name] = from[name];
        }
    }
    return out;
}

// Copies integer members of body into target; false when one is present but
// not an integer. Nothing is written unless all are fine.
bool ApplyIntegers(const Json::Value& body, std::initializer_list<const char*> names,
                   Json::Value* target, int* applied = nullptr) {
    int count = 0;
    for (const char* name : names) {
        if (body.isMember(name)) {
            if (!body[name].isInt()) {
                return false;
            }
            ++count;
        }
    }
    for (const char* name : names) {
        if (body.isMember(name)) {
            (*target)[name] = body[name].asInt();
        }
    }
    if (applied) {
        *applied = count;
    }
    return true;
}

Json::Value CountedList(const char* count_name, const char* list_name, const Json::Value& list) {
    Json::Value data = Object();
    data[count_name] = list.isArray() ? list.size() : 0;
    data[list_name] = list.isArray() ? list : Array();
    return data;
}

// ---- Channel and device commands ----

LapiReply ChannelDetailInfos(RouteContext& ctx) {
    Json::Value infos = Array();
    for (const Json::Value& c : ctx.state["Channels"]) {
        infos.append(
            Pick(c, {"ID", "Name", "ChannelType", "Status", "StreamNums", "DeviceType",
                     "AllowDistribution", "AddType", "AccessProtocol", "OffReason", "RemoteIndex",
                     "Manufacturer", "DeviceModel", "GBID", "AddressInfo", "IsPoEPort"}));
    }
    return Ok(CountedList("Nums", "DetailInfos", infos));
}

LapiReply NetworkInterfaces(RouteContext& ctx) {
    return Ok(CountedList("Num", "NetworkInterfaceList", ctx.state["NetworkInterfaces"]));
}

LapiReply SystemDeviceInfo(RouteContext& ctx) {
    return Ok(ctx.state["DeviceInfo"]);
}

LapiReply ChannelDeviceInfo(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    if ((*channel)["Status"].asInt() != 1) {
        return Refusal(kCodeFailed, "Channel Offline");
    }
    return Ok((*channel)["DeviceInfo"]);
}

LapiReply DeviceInfos(RouteContext& ctx) {
    Json::Value infos = Array();
    for (const Json::Value& c : ctx.state["Channels"]) {
        infos.append(c["DeviceInfo"]);
    }
    return Ok(CountedList("Nums", "DeviceInfos", infos));
}

// ---- Media commands ----

LapiReply GetStreams(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    return Ok(CountedList("Num", "VideoStreamInfos", (*channel)["VideoStreams"]));
}

Json::Value* FindStream(Json::Value& streams, int id) {
    for (Json::Value& s : streams) {
        if (s.isObject() && s["ID"].isInt() && s["ID"].asInt() == id) {
            return &s;
        }
    }
    return nullptr;
}

// Applies the first "Num" elements of the body to the streams with their IDs.
LapiReply SetStreams(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    const Json::Value& list = ctx.body["VideoStreamInfos"];
    if (!list.isArray()) {
        return Refusal(kCodeInvalidJson, "No VideoStreamInfos");
    }
    Json::ArrayIndex num = list.size();
    if (ctx.body.isMember("Num")) {
        if (!ctx.body["Num"].isInt() || ctx.body["Num"].asInt() < 0) {
            return Invalid("Invalid Num");
        }
        num = std::min<Json::ArrayIndex>(num, ctx.body["Num"].asUInt());
    }
    Json::Value streams = (*channel)["VideoStreams"];
    if (!streams.isArray()) {
        streams = Array();
    }
    for (Json::ArrayIndex i = 0; i < num; ++i) {
        const Json::Value& in = list[i];
        if (!in.isObject() || !in["ID"].isInt()) {
            return Invalid("Invalid Stream");
        }
        Json::Value* found = FindStream(streams, in["ID"].asInt());
        if (!found) {
            return Invalid("No Such Stream");
        }
        Json::Value& out = *found;
        if (!ApplyIntegers(in, {"Enabled", "MainStreamType"}, &out)) {
            return Invalid("Invalid Stream Value");
        }
        const Json::Value& encode = in["VideoEncodeInfo"];
        if (!encode.isNull()) {
            if (!encode.isObject() ||
                !ApplyIntegers(
                    encode,
                    {"EncodeFormat", "BitRate", "BitRateType", "FrameRate", "GOPType",
                     "IFrameInterval", "ImageQuality", "SmoothLevel", "SVCMode", "SmartEncodeMode"},
                    &out["VideoEncodeInfo"])) {
                return Invalid("Invalid Encode Value");
            }
            const Json::Value& resolution = encode["Resolution"];
            if (!resolution.isNull() &&
                (!resolution.isObject() || !ApplyIntegers(resolution, {"Width", "Height"},
                                                          &out["VideoEncodeInfo"]["Resolution"]))) {
                return Invalid("Invalid Resolution");
            }
        }
    }
    (*channel)["VideoStreams"] = streams;
    return Ok();
}

LapiReply ChannelMember(RouteContext& ctx, const char* member) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    return Ok((*channel)[member]);
}

LapiReply VideoCapabilities(RouteContext& ctx) {
    return ChannelMember(ctx, "VideoCapabilities");
}
LapiReply AudioCapabilities(RouteContext& ctx) {
    return ChannelMember(ctx, "AudioCapabilities");
}
LapiReply GetImageEnhance(RouteContext& ctx) {
    return ChannelMember(ctx, "ImageEnhance");
}
LapiReply MotionAreas(RouteContext& ctx) {
    return ChannelMember(ctx, "MotionDetectionAreas");
}

LapiReply LiveStreamUrl(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    int stream = 0;
    const Json::Value& urls = (*channel)["LiveStreamURLs"];
    const int streams = std::max({(*channel)["StreamNums"].asInt(),
                                  static_cast<int>((*channel)["VideoStreams"].size()),
                                  static_cast<int>(urls.size())});
    if (!ToInt(ctx.args[1], &stream) || stream < 0 || stream >= streams) {
        return Invalid("No Such Stream");
    }
    Json::Value data = Object();
    const Json::Value& url = urls[static_cast<Json::ArrayIndex>(stream)];
    data["URL"] = url.isString() && !url.asString().empty()
                      ? url.asString()
                      : DefaultLiveStreamUrl((*channel)["ID"].asInt(), stream);
    return Ok(data);
}

LapiReply SetImageEnhance(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    Json::Value image = (*channel)["ImageEnhance"];
    int applied = 0;
    if (!ApplyIntegers(ctx.body,
                       {"Brightness", "Contrast", "Saturation", "Sharpness", "ImageRotation",
                        "2DNoiseReduce", "3DNoiseReduce", "ImageOffset"},
                       &image, &applied) ||
        applied == 0) {
        return Invalid("Invalid Image Value");
    }
    (*channel)["ImageEnhance"] = image;
    return Ok();
}

// ---- Record and smart commands ----

LapiReply RecordStatus(RouteContext& ctx) {
    Json::Value statuses = Array();
    for (const Json::Value& c : ctx.state["Channels"]) {
        Json::Value s = Object();
        s["ID"] = c["ID"];
        s["RecordStatus"] = c["RecordStatus"];
        statuses.append(s);
    }
    return Ok(CountedList("Nums", "Statuses", statuses));
}

LapiReply GetSchedule(RouteContext& ctx) {
    return ChannelMember(ctx, "RecordSchedule");
}

bool ValidWeekPlan(const Json::Value& plan) {
    if (!plan.isObject() || (plan.isMember("Num") && !plan["Num"].isInt())) {
        return false;
    }
    const Json::Value& days = plan["Days"];
    if (days.isNull()) {
        return true;
    }
    if (!days.isArray()) {
        return false;
    }
    for (const Json::Value& day : days) {
        if (!day.isObject() || !day["ID"].isInt()) {
            return false;
        }
        const Json::Value& sections = day["TimeSectionInfos"];
        if (sections.isNull()) {
            continue;
        }
        if (!sections.isArray()) {
            return false;
        }
        for (const Json::Value& s : sections) {
            if (!s.isObject() || !s["Begin"].isString() || !s["End"].isString()) {
                return false;
            }
        }
    }
    return true;
}

// Replaces the schedule's members that the body carries. A channel that is
// online records exactly while its schedule is enabled.
LapiReply SetSchedule(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    Json::Value schedule = (*channel)["RecordSchedule"];
    if (!ApplyIntegers(ctx.body, {"Enabled", "IsRedundantStorage"}, &schedule)) {
        return Invalid("Invalid Schedule Value");
    }
    const Json::Value& rule = ctx.body["RecordRule"];
    if (!rule.isNull() &&
        (!rule.isObject() ||
         !ApplyIntegers(rule, {"PreRecordTime", "PostRecordTime"}, &schedule["RecordRule"]))) {
        return Invalid("Invalid RecordRule");
    }
    const Json::Value& plan = ctx.body["WeekPlan"];
    if (!plan.isNull()) {
        if (!ValidWeekPlan(plan)) {
            return Invalid("Invalid WeekPlan");
        }
        Json::Value stored = Object();
        stored["Num"] =
            plan.isMember("Num") ? plan["Num"].asInt() : static_cast<int>(plan["Days"].size());
        stored["Days"] = plan["Days"].isArray() ? plan["Days"] : Array();
        schedule["WeekPlan"] = stored;
    }
    (*channel)["RecordSchedule"] = schedule;
    if ((*channel)["Status"].asInt() == 1) {
        (*channel)["RecordStatus"] = schedule["Enabled"].asInt() != 0 ? 1 : 0;
    }
    return Ok();
}

LapiReply GetSmart(RouteContext& ctx) {
    return ChannelMember(ctx, "SmartWorkingStatus");
}

// Stores the first count IDs of each list; the writer may pad its arrays.
LapiReply SetSmart(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    Json::Value smart = (*channel)["SmartWorkingStatus"];
    for (const auto& pair :
         {std::make_pair("EnableNum", "EnableIDs"), std::make_pair("DisableNum", "DisableIDs")}) {
        const Json::Value& num = ctx.body[pair.first];
        const Json::Value& ids = ctx.body[pair.second];
        if (num.isNull() && ids.isNull()) {
            continue;
        }
        if (!num.isInt() || num.asInt() < 0 || !ids.isArray() || ids.size() < num.asUInt()) {
            return Invalid("Invalid Smart Status");
        }
        Json::Value kept = Array();
        for (Json::ArrayIndex i = 0; i < num.asUInt(); ++i) {
            if (!ids[i].isInt()) {
                return Invalid("Invalid Smart ID");
            }
            kept.append(ids[i].asInt());
        }
        smart[pair.first] = num.asInt();
        smart[pair.second] = kept;
    }
    (*channel)["SmartWorkingStatus"] = smart;
    return Ok();
}

// ---- Event and I/O commands ----

LapiReply Subscribe(RouteContext& ctx) {
    int duration = 60;
    if (ctx.body.isMember("Duration")) {
        if (!ctx.body["Duration"].isInt() || ctx.body["Duration"].asInt() < 0) {
            return Invalid("Invalid Duration");
        }
        duration = ctx.body["Duration"].asInt();
    }
    if (ctx.body.isMember("Type") && !ctx.body["Type"].isInt()) {
        return Invalid("Invalid Type");
    }
    const int id = ctx.subscriptions.next_id++;
    const long long now = NowSeconds();
    ctx.subscriptions.termination[id] = now + duration;
    Json::Value data = Object();
    data["ID"] = id;
    data["Reference"] =
        ctx.call.base_url + kLapiPrefix + "/System/Event/Subscription/" + std::to_string(id);
    data["CurrentTime"] = static_cast<Json::Int64>(now);
    data["TerminationTime"] = static_cast<Json::Int64>(now + duration);
    LapiReply reply = Ok(data);
    reply.hold = ctx.call.long_poll;
    return reply;
}

LapiReply Unsubscribe(RouteContext& ctx) {
    int id = 0;
    if (!ToInt(ctx.args[0], &id) || ctx.subscriptions.termination.erase(id) == 0) {
        return Invalid("No Such Subscription");
    }
    return Ok();
}

LapiReply InputInfos(RouteContext& ctx) {
    Json::Value infos = Array();
    for (const Json::Value& in : ctx.state["AlarmInputs"]) {
        infos.append(Pick(in, {"ID", "Name", "Status", "GBID", "RunMode", "Enabled"}));
    }
    return Ok(CountedList("Num", "BasicInfos", infos));
}

LapiReply InputLinkage(RouteContext& ctx) {
    int id = 0;
    if (!ToInt(ctx.args[0], &id) || !FindById(ctx.state, "AlarmInputs", id)) {
        return Invalid("No Such Input");
    }
    Json::Value data = Object();
    data["ID"] = id;
    data["Num"] = 0;
    data["LinkageActions"] = Array();
    return Ok(data);
}

LapiReply OutputInfos(RouteContext& ctx) {
    Json::Value infos = Array();
    for (const Json::Value& out : ctx.state["AlarmOutputs"]) {
        infos.append(Pick(out, {"ID", "Name", "Status", "RunMode", "Duration"}));
    }
    return Ok(CountedList("Num", "BasicInfos", infos));
}

// Switches the listed outputs on (AlarmAction 1) or off (0).
LapiReply ManualAlarm(RouteContext& ctx) {
    const Json::Value& ids = ctx.body["IDs"];
    const Json::Value& action = ctx.body["AlarmAction"];
    if (!ids.isArray() || ids.empty() || !action.isInt()) {
        return Refusal(kCodeInvalidJson, "Invalid ManualAlarm");
    }
    if (action.asInt() != 0 && action.asInt() != 1) {
        return Invalid("Invalid AlarmAction");
    }
    if (ctx.body.isMember("Num") &&
        (!ctx.body["Num"].isInt() || ctx.body["Num"].asUInt() != ids.size())) {
        return Invalid("Num Does Not Match IDs");
    }
    std::vector<Json::Value*> outputs;
    for (const Json::Value& id : ids) {
        Json::Value* output =
            id.isInt() ? FindById(ctx.state, "AlarmOutputs", id.asInt()) : nullptr;
        if (!output) {
            return Invalid("No Such Output");
        }
        outputs.push_back(output);
    }
    for (Json::Value* output : outputs) {
        (*output)["Status"] = action.asInt();
    }
    return Ok();
}

LapiReply AlarmStatus(RouteContext& ctx) {
    Json::Value list = Array();
    for (const Json::Value& out : ctx.state["AlarmOutputs"]) {
        Json::Value s = Object();
        s["ID"] = out["ID"];
        s["AlarmStatus"] = out["Status"];
        list.append(s);
    }
    return Ok(CountedList("Num", "AlarmStatusList", list));
}

// ---- PTZ commands ----

LapiReply PtzCapabilities(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    const Json::Value& ptz = (*channel)["PTZ"];
    Json::Value data = Object();
    data["IsSupportPTZ"] = ptz["IsSupportPTZ"].asInt();
    data["IsSupportRecordPatrol"] = ptz["IsSupportRecordPatrol"].asInt();
    return Ok(data);
}

LapiReply GetPresets(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    if (!ptz) {
        return reply;
    }
    return Ok(CountedList("Nums", "PresetInfos", (*ptz)["Presets"]));
}

// The preset number of the second capture, 1 to 255, or 0 with reply set.
int PresetIdOf(RouteContext& ctx, LapiReply* reply) {
    int id = 0;
    if (!ToInt(ctx.args[1], &id) || id < 1 || id > 255) {
        *reply = Invalid("Invalid Preset ID");
        return 0;
    }
    return id;
}

LapiReply SetPreset(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    const int id = ptz ? PresetIdOf(ctx, &reply) : 0;
    if (!id) {
        return reply;
    }
    const Json::Value& name = ctx.body["Name"];
    if (!name.isNull() && !name.isString()) {
        return Invalid("Invalid Preset Name");
    }
    const std::string text =
        name.asString().empty() ? "Preset " + std::to_string(id) : name.asString();
    Json::Value* preset = FindById(*ptz, "Presets", id);
    if (preset) {
        (*preset)["Name"] = text;
    } else {
        Json::Value p = Object();
        p["ID"] = id;
        p["Name"] = text;
        if (!(*ptz)["Presets"].isArray()) {
            (*ptz)["Presets"] = Array();
        }
        (*ptz)["Presets"].append(p);
    }
    return Ok();
}

LapiReply DeletePreset(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    const int id = ptz ? PresetIdOf(ctx, &reply) : 0;
    if (!id) {
        return reply;
    }
    Json::Value kept = Array();
    bool found = false;
    for (const Json::Value& p : (*ptz)["Presets"]) {
        if (p["ID"].isInt() && p["ID"].asInt() == id) {
            found = true;
        } else {
            kept.append(p);
        }
    }
    if (!found) {
        return Invalid("No Such Preset");
    }
    (*ptz)["Presets"] = kept;
    return Ok();
}

LapiReply GotoPreset(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    const int id = ptz ? PresetIdOf(ctx, &reply) : 0;
    if (!id) {
        return reply;
    }
    if (!FindById(*ptz, "Presets", id)) {
        return Invalid("No Such Preset");
    }
    (*ptz)["CurrentPreset"] = id;
    return Ok();
}

LapiReply PtzCtrl(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    if (!ptz) {
        return reply;
    }
    Json::Value command = Object();
    if (!ctx.body["PTZCmd"].isInt() ||
        !ApplyIntegers(ctx.body, {"PTZCmd", "Para1", "Para2", "Para3"}, &command)) {
        return Invalid("Invalid PTZ Command");
    }
    const Json::Value& last = (*ptz)["LastCommand"];
    command["Count"] = last.isObject() ? last["Count"].asInt() + 1 : 1;
    (*ptz)["LastCommand"] = command;
    return Ok();
}

LapiReply RecordedPatrols(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    if (!ptz) {
        return reply;
    }
    return Ok(CountedList("Num", "RecordedPatrolInfos", (*ptz)["RecordedPatrols"]));
}

// Start, Stop and StopRecord of a patrol or a recorded patrol; the last
// action and the running patrol are kept in the channel's PTZ block.
LapiReply PatrolAction(RouteContext& ctx, const char* kind) {
    LapiReply reply;
    Json::Value* ptz = PtzOf(ctx, &reply);
    if (!ptz) {
        return reply;
    }
    int id = 0;
    if (!ToInt(ctx.args[1], &id) || id < 0) {
        return Invalid("Invalid Patrol ID");
    }
    const std::string& action = ctx.args[2];
    Json::Value patrol = Object();
    patrol["Kind"] = kind;
    patrol["ID"] = id;
    patrol["Action"] = action;
    (*ptz)["LastPatrolAction"] = patrol;
    if (action == "Start") {
        patrol.removeMember("Action");
        (*ptz)["ActivePatrol"] = patrol;
    } else {
        (*ptz)["ActivePatrol"] = Json::Value(Json::nullValue);
    }
    return Ok();
}

LapiReply Patrol(RouteContext& ctx) {
    return PatrolAction(ctx, "Patrol");
}
LapiReply RecordedPatrol(RouteContext& ctx) {
    return PatrolAction(ctx, "RecordedPatrol");
}

LapiReply GetFocus(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    const Json::Value& focus = (*channel)["PTZ"]["FocusInfo"];
    Json::Value data = Object();
    data["Mode"] = focus["Mode"].asInt();
    data["Scene"] = focus["Scene"].asInt();
    reply = Ok(data);
    reply.direct = data;
    return reply;
}

LapiReply SetFocus(RouteContext& ctx) {
    LapiReply reply;
    Json::Value* channel = ChannelOf(ctx, &reply);
    if (!channel) {
        return reply;
    }
    Json::Value focus = (*channel)["PTZ"]["FocusInfo"];
    int applied = 0;
    if (!ApplyIntegers(ctx.body, {"Mode", "Scene"}, &focus, &applied) || applied == 0) {
        return Invalid("Invalid Focus Value");
    }
    (*channel)["PTZ"]["FocusInfo"] = focus;
    return Ok();
}

// Every URL the recorder answers, after /LAPI/V1.0.
const Route kRoutes[] = {
    {"GET", "/Channels/System/ChannelDetailInfos", ChannelDetailInfos, false},
    {"GET", "/Network/Interfaces", NetworkInterfaces, false},
    {"GET", "/System/DeviceInfo", SystemDeviceInfo, false},
    {"GET", "/Channels/(\\d+)/System/DeviceInfo", ChannelDeviceInfo, false},
    {"GET", "/Channels/System/DeviceInfos", DeviceInfos, false},
    {"GET", "/Channels/(\\d+)/Media/Video/Streams/DetailInfos", GetStreams, false},
    {"PUT", "/Channels/(\\d+)/Media/Video/Streams/DetailInfos", SetStreams, true},
    {"GET", "/Channels/(\\d+)/Media/Video/Capabilities", VideoCapabilities, false},
    {"GET", "/Channels/(\\d+)/Media/Audio/Capabilities", AudioCapabilities, false},
    {"GET", "/Channels/(\\d+)/Media/Video/Streams/(\\d+)/LiveStreamURL", LiveStreamUrl, false},
    {"GET", "/Channels/(\\d+)/Image/Enhance", GetImageEnhance, false},
    {"PUT", "/Channels/(\\d+)/Image/Enhance", SetImageEnhance, true},
    {"GET", "/Channels/System/RecordStatus", RecordStatus, false},
    {"GET", "/Channels/(\\d+)/Storage/Schedule/Record", GetSchedule, false},
    {"PUT", "/Channels/(\\d+)/Storage/Schedule/Record", SetSchedule, true},
    {"GET", "/Channels/(\\d+)/Smart/WorkingStatus", GetSmart, false},
    {"PUT", "/Channels/(\\d+)/Smart/WorkingStatus", SetSmart, true},
    {"POST", "/System/Event/Subscription", Subscribe, true},
    {"DELETE", "/System/Event/Subscription/(\\d+)", Unsubscribe, false},
    {"GET", "/Channels/(\\d+)/Alarm/MotionDetection/Areas/Rectangle", MotionAreas, false},
    {"GET", "/IO/InputSwitches/BasicInfos", InputInfos, false},
    {"GET", "/IO/InputSwitches/(\\d+)/LinkageActions", InputLinkage, false},
    {"GET", "/IO/OutputSwitches/BasicInfos", OutputInfos, false},
    {"PUT", "/IO/OutputSwitches/ManualAlarm", ManualAlarm, true},
    {"GET", "/IO/OutputSwitches/AlarmStatus", AlarmStatus, false},
    {"GET", "/Channels/(\\d+)/PTZ/Capabilities", PtzCapabilities, false},
    {"GET", "/Channels/(\\d+)/PTZ/Presets", GetPresets, false},
    {"PUT", "/Channels/(\\d+)/PTZ/Presets/(\\d+)", SetPreset, true},
    {"DELETE", "/Channels/(\\d+)/PTZ/Presets/(\\d+)", DeletePreset, false},
    {"PUT", "/Channels/(\\d+)/PTZ/Presets/(\\d+)/Goto", GotoPreset, false},
    {"PUT", "/Channels/(\\d+)/PTZ/PTZCtrl", PtzCtrl, true},
    {"GET", "/Channels/(\\d+)/PTZ/RecordedPatrols", RecordedPatrols, false},
    {"PUT", "/Channels/(\\d+)/PTZ/RecordedPatrols/(-?\\d+)/(Start|Stop|StopRecord)", RecordedPatrol,
     false},
    {"PUT", "/Channels/(\\d+)/PTZ/Patrols/(-?\\d+)/(Start|Stop)", Patrol, false},
    {"GET", "/Channels/(\\d+)/Image/FocusInfo", GetFocus, false},
    {"PUT", "/Channels/(\\d+)/Image/FocusInfo", SetFocus, true},
};

const std::vector<std::regex>& RouteRegexes() {
    static const std::vector<std::regex> regexes = [] {
        std::vector<std::regex> out;
        for (const Route& route : kRoutes) {
            out.emplace_back(std::string(kLapiPrefix) + route.pattern);
        }
        return out;
    }();
    return regexes;
}

// Parses a request body: trailing NUL padding and blanks are dropped, and
// the rest must be exactly one JSON object.
bool ParseBody(const std::string& text, Json::Value* out) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == ' ' || text[end - 1] == '\r' ||
                       text[end - 1] == '\n' || text[end - 1] == '\t')) {
        --end;
    }
    if (end == 0) {
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["allowComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + end, out, &errors) && out->isObject();
}

}  // namespace

LapiReply Refusal(int response_code, const std::string& text, int http_status) {
    LapiReply reply;
    reply.http_status = http_status;
    reply.response_code = response_code;
    reply.status_code = response_code;
    reply.response_string = text;
    return reply;
}

LapiReply DispatchLapi(Json::Value& state, Subscriptions& subscriptions, const LapiCall& call) {
    const auto& regexes = RouteRegexes();
    bool path_known = false;
    for (size_t i = 0; i < regexes.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(call.path, match, regexes[i])) {
            continue;
        }
        path_known = true;
        const Route& route = kRoutes[i];
        // HEAD is answered as GET without the body.
        const std::string method = call.method == "HEAD" ? "GET" : call.method;
        if (method != route.method) {
            continue;
        }
        RouteContext ctx{state, subscriptions, call, {}, Json::Value()};
        for (size_t g = 1; g < match.size(); ++g) {
            ctx.args.push_back(match[g].str());
        }
        if (route.needs_body && !ParseBody(call.body, &ctx.body)) {
            return Refusal(kCodeInvalidJson, "Invalid JSON Body");
        }
        return route.handler(ctx);
    }
    if (path_known) {
        return Refusal(kCodeNotSupported, "Method Not Supported", 405);
    }
    return Refusal(kCodeNotSupported, "Not Supported", 404);
}

Json::Value EnvelopeOf(const std::string& url, const LapiReply& reply) {
    Json::Value response = Object();
    response["ResponseURL"] = url;
    response["CreatedID"] = -1;
    response["ResponseCode"] = reply.response_code;
    response["SubResponseCode"] = 0;
    response["ResponseString"] = reply.response_string;
    response["StatusCode"] = reply.status_code;
    response["StatusString"] = reply.response_string;
    response["Data"] = reply.data;
    for (const auto& name : reply.direct.getMemberNames()) {
        response[name] = reply.direct[name];
    }
    Json::Value envelope = Object();
    envelope["Response"] = response;
    return envelope;
}

std::string RenderJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "    ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace korb::sim
