// The subcommands that ask and switch without a stream: profiles, login, io,
// record, settings, ptz.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "host_api/host_commands.h"
#include "host_view_records.h"
#include "plugin/onvif_set_info_main.h"

namespace korb::cli {
namespace {

// The plug-in writes at most two names per online channel, 512 in all.
constexpr size_t kProfileCapacity = 512;

std::string Where(const Options& o) {
    return o.host + ":" + std::to_string(o.port);
}

// Each command of this file calls this first, so these fields are in the JSON document on its
// failure paths too.
void Stamp(CommandContext& ctx) {
    Json::Value& doc = ctx.out.doc();
    doc["command"] = ctx.options.commandName;
    doc["recorder"] = Where(ctx.options);
    if (!ctx.options.channel.empty()) {
        doc["channel"] = ctx.options.channel;
    }
}

// An empty list gives an empty string and a single item gets no separator. The conditional yields
// a C string, which the std::string on its right turns into a string concatenation.
std::string Join(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i > 0 ? separator : "") + items[i];
    }
    return out;
}

// Counts bytes, not characters, and leaves longer text uncut: "Gate" padded to 20 gets 16 spaces,
// while a name with multi-byte UTF-8 letters fills fewer columns on the screen.
std::string PadRight(std::string text, size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

const char* SettingsCodecName(uint32_t codec) {
    switch (codec) {
        case 5:
            return "JPEG";
        case 6:
            return "H.264";
        case 28:
            return "H.265";
        default:
            return "unknown";
    }
}

// The three named modes are the ones for which RunSettings knows where the rate fields lie in a
// stream entry; any other value prints as "none" with zero rates.
const char* RateModeName(uint32_t mode) {
    switch (mode) {
        case 1:
            return "variable";
        case 2:
            return "constant";
        case 3:
            return "smart";
        default:
            return "none";
    }
}

// One picture attribute: the kind number that goes into the request record, and the name used both
// as the JSON key and in the printed text.
struct AttributeKind {
    int32_t kind;
    const char* name;
};
// The order here is the order of the printed list. A new row is enough to have RunSettings query
// and report another attribute.
constexpr AttributeKind kAttributes[] = {
    {2, "brightness"},
    {1, "contrast"},
    {4, "saturation"},
    {0, "sharpness"},
};

}  // namespace

// Six pairs of hex digits, five colons and the terminating zero make exactly the 18 bytes of the
// buffer.
std::string Mac(const uint8_t (&mac)[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// Used to tell unfilled MAC slots from real ones. With n 0 the answer is true.
bool AllZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// "1.0, 2021-11-03" from the plug-in's version code
// (major * 100 + minor) * 1000000 + (year - 2000) * 10000 + month * 100 + day.
std::string FirmwareText(uint32_t code) {
    // For code 100211103 the version part is 100 and the date part 211103. The version splits into
    // 1 and 0, the date into 2000 + 21, 2111 % 100 = 11 and 3, which prints as "1.0, 2021-11-03".
    const uint32_t version = code / 1000000, date = code % 1000000;
    char text[64];
    std::snprintf(text, sizeof(text), "%u.%u, %04u-%02u-%02u", version / 100, version % 100,
                  2000 + date / 10000, date / 100 % 100, date % 100);
    return text;
}

// The camera list of connection Extend 384, owned by the plug-in.
const HostCamList* CameraList(CommandContext& ctx) {
    // Needs a logged-in session, since the camera object is dereferenced at once. Each non-null
    // result must be paired with ReleaseCameraList after the last use of the list or its items; a
    // null result needs no release.
    IDURerIConnection* connection = ctx.session.camera()->m_pConnection;
    if (connection == nullptr) {
        return nullptr;
    }
    HostCamList* list = nullptr;
    if (!connection->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr) || list == nullptr) {
        return nullptr;
    }
    return list;
}

// The release names no list, only the connection, so any pointer kept from CameraList must be
// treated as gone afterwards. Copy names and flags out first.
void ReleaseCameraList(CommandContext& ctx) {
    if (IDURerIConnection* connection = ctx.session.camera()->m_pConnection) {
        connection->Extend(IPCAM_RELEASE_KORB_CAM_INFO, nullptr, nullptr);
    }
}

// Expects a channel number from 1 up, because the mask is shifted by n - 1. Commands can call it
// before they start, so a wrong channel gets a plain sentence instead of a refused plug-in call.
bool CheckChannelKnown(CommandContext& ctx, std::string* error) {
    const int32_t n = ctx.options.channelNumber;
    const uint32_t mask = ctx.session.camInfo().channelMask;
    // The mask has bit i for channel entry i (Status 0 or 1) up to 32
    // channels; beyond that, or without a mask, the camera list says.
    if (n <= 32 && mask != 0) {
        // Channel 3 tests bit 2: with mask 0x5 (bits 0 and 2) channels 1 and 3 are known. Channel
        // 2 finds its bit clear and goes straight to the error below, without asking the camera
        // list.
        if ((mask >> (n - 1) & 1u) != 0) {
            return true;
        }
    } else if (const HostCamList* list = CameraList(ctx)) {
        // Compares the number with the length of the list and does not look at the entry, so an
        // offline channel still counts as known. The answer is taken before the list is released.
        const bool known = static_cast<uint32_t>(n) <= list->count;
        ReleaseCameraList(ctx);
        if (known) {
            return true;
        }
    } else {
        return true;  // nothing to judge by: the command will say what fails
    }
    *error = "the recorder at " + Where(ctx.options) + " has no channel " + std::to_string(n) +
             " (" + ctx.options.channel + ")";
    return false;
}

// Works without a login: the query record itself carries the address and the credentials. The
// plug-in fills the caller's entry array, which is then read up to its first empty name.
bool RunProfiles(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    ProfileQuery query = {};
    // snprintf cuts a text that is longer than its field and still ends it with a zero, so the
    // fixed-size fields stay valid C strings.
    std::snprintf(query.address, sizeof(query.address), "%s", ctx.options.host.c_str());
    query.port = ctx.options.port;
    std::snprintf(query.userName, sizeof(query.userName), "%s", ctx.options.user.c_str());
    std::snprintf(query.password, sizeof(query.password), "%s", ctx.password.c_str());
    std::vector<ProfileEntry> entries(kProfileCapacity);
    // The zeroes matter: the reading loop stops at the first empty name, so the entries the
    // plug-in leaves alone must read as empty.
    std::memset(entries.data(), 0, entries.size() * sizeof(ProfileEntry));
    ProfileQueryParam param = {};
    param.query = &query;
    param.entries = entries.data();
    // The field named enabled carries the room in the entry array on the way in, here 512.
    param.enabled = kProfileCapacity;

    int32_t result = 0;
    // Diagnose returns what it made of the call, so the plug-in's own answer comes out through the
    // captured result.
    const LoginDiagnosis diagnosis = ctx.session.Diagnose([&] {
        result = ctx.session.exports().DURerISetInfo(IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO, &param);
    });
    // Done ahead of the check of the result, so the failure return passes it as well.
    std::memset(query.password, 0, sizeof(query.password));
    if (result != 1) {
        *error = ProblemSentence(diagnosis, Where(ctx.options), ctx.options.user);
        // ProblemSentence leaves the text empty when the diagnosis names no problem; the bare
        // answer of the plug-in is reported then.
        if (error->empty()) {
            *error = "the profile query found no online camera at " + Where(ctx.options) +
                     " (DURerISetInfo 366 answered " + std::to_string(result) + ")";
        }
        return false;
    }
    Json::Value names(Json::arrayValue);
    std::vector<std::string> text;
    for (const ProfileEntry& entry : entries) {
        const std::string name = FieldText(entry.name);
        if (name.empty()) {
            break;
        }
        names.append(name);
        text.push_back(name);
    }
    ctx.out.doc()["profiles"] = names;
    ctx.out.Line("Profiles at " + Where(ctx.options) + " (" + std::to_string(text.size()) +
                 "): " + Join(text, " "));
    return true;
}

// The login itself was made by the caller; this reports what it brought. The camera information is
// written out before the camera list is fetched, so it is already in the output when the list
// fails.
bool RunLogin(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    const CamInfo& info = ctx.session.camInfo();
    Json::Value cam(Json::objectValue);
    cam["firmwareCode"] = info.firmwareVersion;
    cam["firmware"] = FirmwareText(info.firmwareVersion);
    cam["model"] = FieldText(info.modelName);
    cam["brand"] = FieldText(info.brand);
    cam["cameraCount"] = info.cameraCount;
    Json::Value cameras(Json::arrayValue);
    std::vector<std::string> camera_names;
    // At most 16 entries are read whatever count the plug-in gives, while the count itself is
    // reported as it came: a count of 20 prints "20:" followed by 16 names. The inputs and outputs
    // below follow the same rule.
    for (uint32_t i = 0; i < info.cameraCount && i < 16; ++i) {
        Json::Value c(Json::objectValue);
        c["index"] = info.cameras[i].index;
        c["name"] = FieldText(info.cameras[i].name);
        cameras.append(c);
        camera_names.push_back(FieldText(info.cameras[i].name));
    }
    cam["cameras"] = cameras;
    Json::Value inputs(Json::arrayValue), outputs(Json::arrayValue);
    std::vector<std::string> input_names, output_names;
    for (uint32_t i = 0; i < info.inputCount && i < 16; ++i) {
        inputs.append(FieldText(info.inputNames[i]));
        input_names.push_back(FieldText(info.inputNames[i]));
    }
    for (uint32_t i = 0; i < info.outputCount && i < 16; ++i) {
        outputs.append(FieldText(info.outputNames[i]));
        output_names.push_back(FieldText(info.outputNames[i]));
    }
    cam["inputs"] = inputs;
    cam["outputs"] = outputs;
    Json::Value macs(Json::arrayValue);
    std::vector<std::string> mac_text;
    for (const auto& mac : info.mac) {
        // An all-zero slot means no address was filled in, so it is left out of both the JSON and
        // the text.
        if (!AllZero(mac, 6)) {
            macs.append(Mac(mac));
            mac_text.push_back(Mac(mac));
        }
    }
    cam["macs"] = macs;
    char mask[16];
    // Written as a string so the JSON shows hex digits; four channels give "0x0000000f".
    std::snprintf(mask, sizeof(mask), "0x%08x", info.channelMask);
    cam["channelMask"] = mask;
    ctx.out.doc()["index"] = ctx.session.index();
    ctx.out.doc()["camInfo"] = cam;

    ctx.out.Line("Logged in to " + Where(ctx.options) + " as " + ctx.options.user + ": camera " +
                 ctx.options.channel + ", index " + std::to_string(ctx.session.index()));
    ctx.out.Line("  model     " + FieldText(info.modelName) + " (brand " + FieldText(info.brand) +
                 ")");
    ctx.out.Line("  firmware  " + FirmwareText(info.firmwareVersion) + " (code " +
                 std::to_string(info.firmwareVersion) + ")");
    ctx.out.Line("  cameras   " + std::to_string(info.cameraCount) + ": " + Join(camera_names));
    ctx.out.Line("  inputs    " + std::to_string(info.inputCount) +
                 (input_names.empty() ? "" : ": " + Join(input_names)));
    ctx.out.Line("  outputs   " + std::to_string(info.outputCount) +
                 (output_names.empty() ? "" : ": " + Join(output_names)));
    ctx.out.Line("  MAC       " + (mac_text.empty() ? std::string("none") : Join(mac_text)));
    const std::string& missing = ctx.session.missingCameraInfo();
    // Incomplete camera information is a note and a JSON field, not a failure: the command goes on
    // to the list.
    if (!missing.empty()) {
        ctx.out.doc()["cameraInfoMissing"] = missing;
        ctx.out.Line("Note: the recorder did not give all of the camera information (missing " +
                     missing + ").");
    }

    const HostCamList* list = CameraList(ctx);
    if (list == nullptr) {
        *error = "the plug-in gave no camera list (connection Extend 384)";
        return false;
    }
    Json::Value items(Json::arrayValue);
    ctx.out.Line("Camera list (" + std::to_string(list->count) + " channels):");
    // A list with a count but a null item pointer is treated as having no entries, though the
    // heading above has already printed its count.
    for (uint32_t i = 0; i < list->count && list->items != nullptr; ++i) {
        const HostCamListItem& item = list->items[i];
        Json::Value entry(Json::objectValue);
        const bool online = item.present != 0;
        entry["channel"] = i + 1;
        entry["online"] = online;
        // The name and the flags are reported for online channels; an offline entry has just its
        // number and state, so readers of the JSON must expect the other keys to be absent.
        if (online) {
            entry["name"] = FieldText(item.name);
            entry["audio"] = item.hasAudio != 0;
            entry["local"] = item.local != 0;
        }
        items.append(entry);
        // Loop index 0 is channel 1. The chosen channel's state is copied to the top of the
        // document, where the note after the loop looks for it.
        if (i + 1 == static_cast<uint32_t>(ctx.options.channelNumber)) {
            ctx.out.doc()["online"] = online;
        }
        char number[16];
        std::snprintf(number, sizeof(number), "%4u", i + 1);
        ctx.out.Line(std::string("  ") + number + "  " +
                     (online
                          ? PadRight(FieldText(item.name), 20) + (item.hasAudio != 0 ? "audio" : "")
                          : std::string("offline")));
    }
    // The loop has copied what it needs into JSON values and text, so nothing points into the
    // plug-in's list any more.
    ReleaseCameraList(ctx);
    ctx.out.doc()["camList"] = items;
    // The key is absent when the chosen channel lies past the end of the list. Testing with
    // isMember first matters because the non-const operator[] of Json::Value would add a null
    // "online" to the document.
    if (ctx.out.doc().isMember("online") && !ctx.out.doc()["online"].asBool()) {
        ctx.out.Line("Note: channel " + std::to_string(ctx.options.channelNumber) +
                     " is offline; it has no live video.");
    }
    return true;
}

// Has two modes: with ioSet it switches one output and returns without reading anything back;
// otherwise it reads the names and the activity of all lines.
bool RunIo(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIIOCtrl* io = ctx.session.camera()->m_pIOCtrl;
    if (io == nullptr) {
        *error = "the plug-in gave this camera no I/O part";
        return false;
    }
    if (ctx.options.ioSet) {
        const int32_t n = ctx.options.ioOutput;
        const bool on = ctx.options.ioOn;
        Json::Value set(Json::objectValue);
        set["output"] = n;
        set["state"] = on ? "on" : "off";
        // Stored before the call, so the document tells what was asked even if the recorder
        // refuses it.
        ctx.out.doc()["set"] = set;
        // Outputs count from 1 for the user and from 0 for the plug-in: output 3 is pin 2.
        if (!io->SetOutputPinValue(n - 1, on ? 1 : 0, 0, 0)) {
            *error = "the recorder did not switch output " + std::to_string(n) + " " +
                     (on ? "on" : "off");
            return false;
        }
        ctx.out.Line("Output " + std::to_string(n) + " switched " + (on ? "on" : "off"));
        return true;
    }

    // Both words start at zero, so a line reads as inactive unless the plug-in sets its bit.
    uint32_t input_activity = 0, output_activity = 0;
    io->GetEnabled(0, &input_activity, &output_activity, 0, 0);
    HostIOInfo info = {};
    if (!io->GetIODetailSetting(&info, 0, 0)) {
        *error = "the plug-in could not read the recorder's alarm inputs and outputs";
        return false;
    }
    // Bit 16 + i of an activity word marks line i as active.
    auto lines = [](uint32_t count, const char(*names)[32], uint32_t activity,
                    std::vector<std::string>* text) {
        Json::Value list(Json::arrayValue);
        // Sixteen is also the limit of the activity word, whose bits 16 to 31 are the ones used.
        for (uint32_t i = 0; i < count && i < 16; ++i) {
            const bool active = (activity >> (16 + i) & 1u) != 0;
            Json::Value line(Json::objectValue);
            line["number"] = i + 1;
            line["name"] = FieldText(names[i]);
            line["active"] = active;
            list.append(line);
            text->push_back(FieldText(names[i]) + (active ? " (active)" : ""));
        }
        return list;
    };
    std::vector<std::string> in_text, out_text;
    ctx.out.doc()["inputs"] = lines(info.inputCount, info.inputNames, input_activity, &in_text);
    ctx.out.doc()["outputs"] =
        lines(info.outputCount, info.outputNames, output_activity, &out_text);
    ctx.out.Line("Inputs (" + std::to_string(info.inputCount) + "): " + Join(in_text));
    ctx.out.Line("Outputs (" + std::to_string(info.outputCount) + "): " + Join(out_text));
    return true;
}

// An optional switch followed by a read in both cases, so the state reported is the one the
// plug-in reads afterwards, not the one that was requested.
bool RunRecord(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIConnection* connection = ctx.session.camera()->m_pConnection;
    if (connection == nullptr) {
        *error = "the plug-in gave this camera no connection part";
        return false;
    }
    std::vector<uint8_t> record(kMonitorRecordSize, 0);
    if (ctx.options.record != RecordSwitch::kRead) {
        const bool on = ctx.options.record == RecordSwitch::kOn;
        // Off is written as 2 rather than 0; the zero of a fresh record is neither of the two
        // requests.
        SetWordAt(record.data(), kMonitorSwitchOffset, on ? 1 : 2);
        if (!connection->Extend(IPCAM_SET_MONITOR_BY_CAM, record.data(), nullptr)) {
            *error = std::string("the recorder did not switch the recording schedule of ") +
                     ctx.options.channel + (on ? " on" : " off");
            return false;
        }
        // The same buffer serves the read, so the switch word is cleared first and cannot be mixed
        // up with the answer.
        std::fill(record.begin(), record.end(), 0);
    }
    if (!connection->Extend(IPCAM_GET_MONITOR_BY_CAM, record.data(), nullptr)) {
        *error = "the plug-in could not read the recording schedule of " + ctx.options.channel;
        return false;
    }
    const bool enabled = WordAt(record.data(), kMonitorEnabledOffset) != 0;
    ctx.out.doc()["recording"] = enabled;
    ctx.out.Line("Recording schedule of " + ctx.options.channel + ": " + (enabled ? "on" : "off"));
    return true;
}

// The stream settings and the four picture attributes are queried independently. What answered is
// reported, what did not is collected in failed, and the command fails at the end if that list is
// not empty.
bool RunSettings(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIVideo* video = ctx.session.camera()->m_pVideo;
    if (video == nullptr) {
        *error = "the plug-in gave this camera no video part";
        return false;
    }
    std::vector<std::string> failed;

    std::vector<uint8_t> settings(kStreamSettingsSize, 0);
    if (video->Extend(CMD_VS_GET_VS_SETTINGS, settings.data(), nullptr)) {
        const uint8_t* s = settings.data();
        const uint32_t count = WordAt(s, kStreamSettingsCountOffset);
        Json::Value streams(Json::arrayValue);
        ctx.out.Line("Streams of channel " +
                     std::to_string(WordAt(s, kStreamSettingsChannelOffset)) + " (" +
                     std::to_string(count) + "):");
        // Bounded by the record's room as well as by its own count, so a larger count cannot lead
        // the offsets past the last entry.
        for (uint32_t e = 0; e < count && e < kStreamSettingsMaxEntries; ++e) {
            const uint8_t* entry = s + kStreamSettingsFirstEntry + e * kStreamSettingsEntrySize;
            const uint32_t mode = WordAt(entry, kStreamRateMode);
            // The mode decides at which offsets the rate fields lie, so it must be read first. A
            // field the mode does not have, or an unknown mode, leaves zero.
            uint32_t quality = 0, bit_rate = 0, frame_rate = 0;
            if (mode == 1) {
                quality = WordAt(entry, kStreamMode1Quality);
                bit_rate = WordAt(entry, kStreamMode1BitRate);
                frame_rate = WordAt(entry, kStreamMode1FrameRate);
            } else if (mode == 2) {
                bit_rate = WordAt(entry, kStreamMode2BitRate);
                frame_rate = WordAt(entry, kStreamMode2FrameRate);
            } else if (mode == 3) {
                quality = WordAt(entry, kStreamMode3Quality);
                bit_rate = WordAt(entry, kStreamMode3BitRate);
                frame_rate = WordAt(entry, kStreamMode3FrameRate);
            }
            Json::Value st(Json::objectValue);
            st["stream"] = e;
            st["width"] = WordAt(entry, kStreamWidth);
            st["height"] = WordAt(entry, kStreamHeight);
            st["codec"] = SettingsCodecName(WordAt(entry, kStreamCodec));
            st["iFrameInterval"] = WordAt(entry, kStreamIFrameInterval);
            st["rateControl"] = RateModeName(mode);
            st["bitRate"] = bit_rate;
            st["frameRate"] = frame_rate;
            // Constant rate control has no quality field, so the key is left out instead of
            // reporting a misleading 0.
            if (mode == 1 || mode == 3) {
                st["imageQuality"] = quality;
            }
            streams.append(st);
            char line[160];
            std::snprintf(line, sizeof(line),
                          "  stream %u  %ux%u %s  %u fps  %u kbit/s (%s)  I-frame every %u", e,
                          WordAt(entry, kStreamWidth), WordAt(entry, kStreamHeight),
                          SettingsCodecName(WordAt(entry, kStreamCodec)), frame_rate, bit_rate,
                          RateModeName(mode), WordAt(entry, kStreamIFrameInterval));
            ctx.out.Line(line);
        }
        ctx.out.doc()["streams"] = streams;
    } else {
        failed.push_back("the stream settings (video Extend 328)");
    }

    Json::Value attributes(Json::objectValue);
    std::vector<std::string> attribute_text, missing_attributes;
    for (const AttributeKind& a : kAttributes) {
        std::vector<uint8_t> record(kAttributeSize, 0);
        // The record is both request and answer: the kind and the mode must be in place before the
        // call.
        SetWordAt(record.data(), kAttributeKind, static_cast<uint32_t>(a.kind));
        SetWordAt(record.data(), kAttributeMode, 1);  // reading: nothing to write
        // A successful call is not enough: the state word must also be 1, or the values are not
        // used. One missing attribute does not stop the others.
        if (!video->Extend(CMD_VS_GET_CAMERA_ATTRIBUTE_EXTRA, record.data(), nullptr) ||
            WordAt(record.data(), kAttributeState) != 1) {
            missing_attributes.push_back(a.name);
            continue;
        }
        Json::Value v(Json::objectValue);
        v["value"] = WordAt(record.data(), kAttributeValue);
        v["minimum"] = WordAt(record.data(), kAttributeMinimum);
        v["maximum"] = WordAt(record.data(), kAttributeMaximum);
        v["default"] = WordAt(record.data(), kAttributeDefault);
        attributes[a.name] = v;
        attribute_text.push_back(std::string(a.name) + " " +
                                 std::to_string(WordAt(record.data(), kAttributeValue)));
    }
    ctx.out.doc()["pictureAttributes"] = attributes;
    if (!attribute_text.empty()) {
        ctx.out.Line("Picture: " + Join(attribute_text) + " (of 0 to 255)");
    }
    if (!missing_attributes.empty()) {
        // The missing attributes share one entry, since they come from the same call. With the
        // stream settings failing too, the sentence reads "... the stream settings (video Extend
        // 328) nor the contrast, sharpness (video Extend 91)".
        failed.push_back("the " + Join(missing_attributes) + " (video Extend 91)");
    }
    if (!failed.empty()) {
        *error = "the plug-in did not answer " + Join(failed, " nor ");
        return false;
    }
    return true;
}

// Carries out the steps the option parser prepared for the verb. The request is put into the
// document before the PTZ part is checked, so a failure still shows what was asked.
bool RunPtz(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIPTZ* ptz = ctx.session.camera()->m_pPTZ;
    const PtzRequest& request = ctx.options.ptz;
    Json::Value doc(Json::objectValue);
    doc["action"] = request.verb;
    // Numbers start at 1; 0 stands for a verb without one, and the key is left out.
    if (request.number > 0) {
        doc["number"] = request.number;
    }
    ctx.out.doc()["ptz"] = doc;
    if (ptz == nullptr) {
        *error = "the plug-in gave " + ctx.options.channel + " no PTZ part";
        return false;
    }
    const std::string preset_name = "Preset " + std::to_string(request.number);
    // Steps run in order and the first refusal ends the command. Steps already carried out are not
    // undone.
    for (const PtzStep& step : request.steps) {
        // The cast fits the name to the plug-in's untyped pointer. The string lives outside the
        // loop, so the pointer holds through every step.
        void* input = request.presetName ? const_cast<char*>(preset_name.c_str()) : nullptr;
        if (!ptz->SetPTZAction(0, step.action, step.value, input)) {
            *error = "the recorder did not carry out PTZ " + request.verb + " on " +
                     ctx.options.channel + " (PTZ action " + std::to_string(step.action) +
                     "; does the channel have PTZ?)";
            return false;
        }
    }
    std::string what = request.verb;
    if (request.verb == "preset") {
        what = "preset " + std::to_string(request.number) + " set";
    } else if (request.verb == "goto") {
        what = "going to preset " + std::to_string(request.number);
    } else if (request.verb == "patrol") {
        what = "patrol " + std::to_string(request.number) + " started";
    } else if (request.verb == "patrol-stop") {
        what = "patrol " + std::to_string(request.number) + " stopped";
    } else if (request.verb == "stop") {
        what = "stopped";
    } else {
        // Any verb not named above is a movement. It goes on after the command returns, hence the
        // hint how to end it.
        what = "moving " + request.verb + " (until ptz " + ctx.options.channel + " stop)";
    }
    ctx.out.Line("PTZ " + ctx.options.channel + ": " + what);
    return true;
}

}  // namespace korb::cli
