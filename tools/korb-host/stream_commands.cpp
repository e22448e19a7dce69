// The subcommands that run while the plug-in delivers: live, snapshot, talk,
// events.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

#include "commands.h"
#include "host_api/host_commands.h"
#include "host_view_records.h"
#include "png_writer.h"
#include "stream/rtsp_client_api.h"
#include "stream_observer.h"
#include "wav_reader.h"

namespace korb::cli {
namespace {

constexpr uint32_t kStatusPeriodMs = 500;
// While frames come but no picture: how often the snapshot looks again.
constexpr uint32_t kPictureSliceMs = 250;
// Two-way audio goes out in the plug-in's frames: 1024 samples, 128 ms.
constexpr size_t kTalkFrameBytes = 2048;
constexpr uint32_t kTalkFrameMs = 128;
constexpr uint32_t kTalkRate = 8000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Stamp(CommandContext& ctx) {
    Json::Value& doc = ctx.out.doc();
    doc["command"] = ctx.options.commandName;
    doc["recorder"] = ctx.options.host + ":" + std::to_string(ctx.options.port);
    doc["channel"] = ctx.options.channel;
}

int32_t ChannelIndex(const Options& o) {
    return o.channelNumber - 1;
}

const char* VideoCodecName(uint32_t codec) {
    switch (codec) {
        case kRtspVideoH264:
            return "H.264";
        case kRtspVideoH265:
            return "H.265";
        default:
            return "unknown";
    }
}

// How the stream's media travelled, for the summary; empty when not told.
const char* TransportName(uint32_t transport) {
    switch (transport) {
        case kRtspTransportTcp:
            return "TCP";
        case kRtspTransportUdp:
            return "UDP";
        default:
            return "";
    }
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Why a stream did not start, with the library hint when it is missing.
std::string StreamFailure(CommandContext& ctx, const std::string& what) {
    std::string sentence = "the plug-in could not start " + what + " of " + ctx.options.channel;
    const std::string library = RtspLibraryPathFor(ctx.session.pluginPath());
    if (!FileExists(library)) {
        return sentence + ": the RTSP client library " + library + " is missing";
    }
    return sentence + " (the recorder gave no stream address, or the stream did not open)";
}

// Switches the record-status report of connection Extend 376.
bool SwitchEvents(CommandContext& ctx, bool on) {
    IDURerIConnection* connection = ctx.session.camera()->m_pConnection;
    if (connection == nullptr) {
        return false;
    }
    std::vector<uint8_t> record(kEventSwitchRecordSize, 0);
    SetWordAt(record.data(), kEventSwitchOffset, on ? 1 : 0);
    return connection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, record.data(), nullptr);
}

std::vector<int> RecordingChannels(uint64_t mask) {
    std::vector<int> channels;
    for (int i = 0; i < 64; ++i) {
        if ((mask >> i & 1u) != 0) {
            channels.push_back(i + 1);
        }
    }
    return channels;
}

// "1-3, 5, 7-8"
std::string Ranges(const std::vector<int>& numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
            ++j;
        }
        if (!out.empty()) {
            out += ", ";
        }
        out += std::to_string(numbers[i]);
        if (j > i) {
            out += "-" + std::to_string(numbers[j]);
        }
        i = j + 1;
    }
    return out.empty() ? "none" : out;
}

Json::Value EventJson(const EventNote& e, int32_t channel) {
    Json::Value v(Json::objectValue);
    v["type"] = e.type;
    v["channelIndex"] = e.channelIndex;
    v["secondsIn"] = static_cast<double>(e.receivedMs) / 1000.0;
    if (e.type == kEventRecordStatus) {
        v["kind"] = "record-status";
        if (e.hasRecording) {
            Json::Value list(Json::arrayValue);
            for (int c : RecordingChannels(e.recordingMask)) {
                list.append(c);
            }
            v["recordingChannels"] = list;
            v["recording"] = (e.recordingMask >> (channel - 1) & 1u) != 0;
        }
    } else if (e.type == kEventMotion) {
        v["kind"] = "motion";
        if (e.hasMotion) {
            v["motion"] = e.motion;
            v["time"] = e.motionTime;
        }
    } else {
        v["kind"] = "other";
    }
    return v;
}

std::string UtcText(uint32_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

std::string EventText(const EventNote& e, int32_t channel) {
    char head[32];
    std::snprintf(head, sizeof(head), "[%6.1f s] ", static_cast<double>(e.receivedMs) / 1000.0);
    if (e.type == kEventRecordStatus) {
        if (!e.hasRecording) {
            return std::string(head) + "record status (no data)";
        }
        const bool recording = (e.recordingMask >> (channel - 1) & 1u) != 0;
        return std::string(head) + "record status: channel " + std::to_string(channel) +
               (recording ? " records" : " does not record") +
               "; recording: " + Ranges(RecordingChannels(e.recordingMask));
    }
    if (e.type == kEventMotion) {
        if (!e.hasMotion) {
            return std::string(head) + "motion (no data)";
        }
        return std::string(head) + (e.motion ? "motion" : "no motion") + " at " +
               UtcText(e.motionTime);
    }
    return std::string(head) + "event type " + std::to_string(e.type);
}

// Frame and byte counts a second apart give the rates of the status line.
class RateWindow {
public:
    void Add(double t, uint64_t frames, uint64_t bytes) {
        samples_.push_back({t, frames, bytes});
        while (samples_.size() > 2 && t - samples_[1].t >= 1.0) {
            samples_.pop_front();
        }
    }
    double Fps() const {
        return Rate([](const Sample& s) { return double(s.frames); });
    }
    double Kbps() const {
        return Rate([](const Sample& s) { return double(s.bytes) * 8 / 1000; });
    }

private:
    struct Sample {
        double t;
        uint64_t frames;
        uint64_t bytes;
    };
    template <class F>
    double Rate(F value) const {
        if (samples_.size() < 2) {
            return 0;
        }
        const Sample& a = samples_.front();
        const Sample& b = samples_.back();
        return b.t > a.t ? (value(b) - value(a)) / (b.t - a.t) : 0;
    }
    std::deque<Sample> samples_;
};

std::string StatusText(const std::string& channel, double seconds, const VideoTotals& t, double fps,
                       double kbps) {
    char line[256];
    const char* motion =
        t.lastMotion < 0 ? "" : (t.lastMotion == 1 ? " (now motion)" : " (now none)");
    std::snprintf(line, sizeof(line),
                  "%s %5.1f s  frames %llu  %.1f fps  %.0f kbit/s  key %llu  audio %llu  "
                  "motion %llu%s  rec-status %llu",
                  channel.c_str(), seconds, static_cast<unsigned long long>(t.frames), fps, kbps,
                  static_cast<unsigned long long>(t.keyFrames),
                  static_cast<unsigned long long>(t.audioPackets),
                  static_cast<unsigned long long>(t.motionEvents), motion,
                  static_cast<unsigned long long>(t.recordEvents));
    return line;
}

// The module's debug lines so far (empty without a capture).
std::vector<std::string> ModuleLines(CommandContext& ctx) {
    return ctx.moduleLines != nullptr ? ctx.moduleLines->Lines() : std::vector<std::string>();
}

// The first line from `from` on that holds the text, or empty.
std::string FindLine(const std::vector<std::string>& lines, size_t from, const char* text) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return lines[i];
        }
    }
    return std::string();
}

struct TwoWayStart {
    bool backchannel = true;
    bool microphone = true;
    std::string reason;  // why there is no backchannel
};

// What switching two-way audio on did, from the lines it wrote.
TwoWayStart ReadTwoWayStart(CommandContext& ctx, size_t from, bool switchedOn) {
    TwoWayStart s;
    if (switchedOn || ctx.moduleLines == nullptr) {
        return s;  // without the lines: as the plug-in answered
    }
    const std::vector<std::string> lines = ModuleLines(ctx);
    s.microphone = FindLine(lines, from, "[DX-KORB] Mic Open Fail").empty();
    if (!s.microphone && FindLine(lines, from, "the camera opened no backchannel").empty()) {
        return s;  // the backchannel is open; only the microphone is missing
    }
    s.backchannel = false;
    const std::string camera = "the camera of " + ctx.options.channel;
    if (!FindLine(lines, from, "offers no backchannel (551)").empty()) {
        s.reason = camera + " offers no backchannel (it answers 551 to the backchannel's DESCRIBE)";
        return s;
    }
    std::string why = FindLine(lines, from, "[DrexaRTSP] backchannel: ");
    if (!why.empty()) {
        why = why.substr(why.find("backchannel: ") + 13);
    } else if (!(why = FindLine(lines, from, "[DX-KORB] Aud2WayEnable: ")).empty()) {
        why = why.substr(why.find("Aud2WayEnable: ") + 15);
    } else {
        why = "the plug-in did not switch two-way audio on (see --debug)";
    }
    s.reason = camera + " opened no backchannel: " + why;
    return s;
}

struct BackchannelTotals {
    bool known = false;
    uint64_t rtpPackets = 0;
    uint64_t bytes = 0;
    std::string broke;  // the line of a backchannel that broke on the way
};

// "backchannel closed: N RTP packets, B bytes of audio sent".
BackchannelTotals ReadBackchannelTotals(CommandContext& ctx, size_t from) {
    BackchannelTotals t;
    const std::vector<std::string> lines = ModuleLines(ctx);
    const std::string closed = FindLine(lines, from, "backchannel closed: ");
    unsigned long long packets = 0, bytes = 0;
    if (!closed.empty() && std::sscanf(closed.c_str() + closed.find("closed: ") + 8,
                                       "%llu RTP packets, %llu bytes", &packets, &bytes) == 2) {
        t.known = true;
        t.rtpPackets = packets;
        t.bytes = bytes;
    }
    const std::string broke = FindLine(lines, 0, "backchannel: audio could not be sent");
    t.broke = broke.empty() ? std::string() : broke.substr(broke.find("backchannel: ") + 13);
    return t;
}

}  // namespace

void SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop.load() && Clock::now() < end) {
        const auto left = end - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

bool RunLive(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIObject* camera = ctx.session.camera();
    IDURerIVideo* video = camera->m_pVideo;
    if (video == nullptr) {
        *error = "the plug-in gave this camera no video part";
        return false;
    }
    StreamObserver& observer = ctx.session.observer();
    const bool events_on = SwitchEvents(ctx, true);
    const int32_t index = ChannelIndex(ctx.options);
    if (!video->GetStream(true, index, nullptr)) {
        SwitchEvents(ctx, false);
        *error = StreamFailure(ctx, "live video");
        return false;
    }
    const bool audio_on = camera->m_pAudio != nullptr && camera->m_pAudio->GetRawData(true, 0, 0);

    const auto start = Clock::now();
    const double duration = ctx.options.seconds;
    RateWindow window;
    window.Add(0, 0, 0);
    while (!ctx.stop.load() && SecondsSince(start) < duration) {
        SleepUnlessStopped(kStatusPeriodMs, ctx.stop);
        const double t = std::min(SecondsSince(start), duration);
        const VideoTotals totals = observer.Totals();
        window.Add(t, totals.frames, totals.bytes);
        ctx.out.Status(StatusText(ctx.options.channel, t, totals, window.Fps(), window.Kbps()));
    }
    const double elapsed = SecondsSince(start);

    if (audio_on) {
        camera->m_pAudio->GetRawData(false, 0, 0);
    }
    video->GetStream(false, index, nullptr);
    if (events_on) {
        SwitchEvents(ctx, false);
    }
    const VideoTotals t = observer.Totals();
    ctx.out.EndStatus();

    Json::Value& doc = ctx.out.doc();
    doc["seconds"] = elapsed;
    doc["interrupted"] = ctx.stop.load();
    Json::Value v(Json::objectValue);
    v["codec"] = VideoCodecName(t.codec);
    v["width"] = t.width;
    v["height"] = t.height;
    v["frames"] = static_cast<Json::UInt64>(t.frames);
    v["keyFrames"] = static_cast<Json::UInt64>(t.keyFrames);
    v["bytes"] = static_cast<Json::UInt64>(t.bytes);
    // Rates by the stream's own clock: the library hands over what the
    // server sent before the first picture in one burst.
    const double span = static_cast<double>(t.lastTimestampUs - t.firstTimestampUs) / 1e6;
    double fps = 0, kbps = 0;
    if (t.timedFrames > 1 && span > 0) {
        fps = static_cast<double>(t.timedFrames - 1) / span;
        kbps = static_cast<double>(t.timedBytes) * 8 / 1000 / (span + 1 / fps);
    } else if (elapsed > 0) {
        fps = static_cast<double>(t.frames) / elapsed;
        kbps = static_cast<double>(t.bytes) * 8 / 1000 / elapsed;
    }
    v["frameRate"] = fps;
    v["bitRateKbps"] = kbps;
    v["transport"] = TransportName(t.transport);
    doc["video"] = v;
    Json::Value a(Json::objectValue);
    a["enabled"] = audio_on;
    a["packets"] = static_cast<Json::UInt64>(t.audioPackets);
    doc["audio"] = a;
    Json::Value e(Json::objectValue);
    e["motion"] = static_cast<Json::UInt64>(t.motionEvents);
    e["recordStatus"] = static_cast<Json::UInt64>(t.recordEvents);
    e["metadataDocuments"] = static_cast<Json::UInt64>(t.metadata);
    e["other"] = static_cast<Json::UInt64>(t.otherEvents);
    if (t.lastMotion >= 0) {
        e["lastMotion"] = t.lastMotion == 1;
    }
    doc["events"] = e;

    char summary[256];
    std::snprintf(summary, sizeof(summary),
                  "%s: %s %ux%u, %llu frames in %.1f s (%.1f fps, %.0f kbit/s), %llu key "
                  "frames, %llu audio packets, %llu motion and %llu record-status events",
                  ctx.options.channel.c_str(), VideoCodecName(t.codec), t.width, t.height,
                  static_cast<unsigned long long>(t.frames), elapsed, v["frameRate"].asDouble(),
                  v["bitRateKbps"].asDouble(), static_cast<unsigned long long>(t.keyFrames),
                  static_cast<unsigned long long>(t.audioPackets),
                  static_cast<unsigned long long>(t.motionEvents),
                  static_cast<unsigned long long>(t.recordEvents));
    std::string summaryLine = summary;
    if (*TransportName(t.transport) != '\0') {
        summaryLine += std::string("; RTP over ") + TransportName(t.transport);
    }
    ctx.out.Line(summaryLine);
    if (t.frames == 0) {
        *error = "no video frame of " + ctx.options.channel + " arrived in " +
                 std::to_string(static_cast<int>(elapsed)) + " s";
        return false;
    }
    return true;
}

bool RunSnapshot(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    IDURerIObject* camera = ctx.session.camera();
    IDURerIVideo* video = camera->m_pVideo;
    if (video == nullptr) {
        *error = "the plug-in gave this camera no video part";
        return false;
    }
    StreamObserver& observer = ctx.session.observer();
    observer.ArmPicture();
    const int32_t index = ChannelIndex(ctx.options);
    // GetRawData starts the stream when needed and enables decoding; it
    // answers true also when the stream did not start, so the picture tells.
    // The first picture comes from the first key frame: with a long GOP that
    // can be many seconds after the first frame.
    video->GetRawData(true, index, nullptr);
    const uint32_t timeoutMs = static_cast<uint32_t>(ctx.options.timeoutSeconds) * 1000;
    const auto start = Clock::now();
    Picture picture;
    bool got = false;
    bool toldWaiting = false;
    while (!got && !ctx.stop.load()) {
        const double waitedMs = SecondsSince(start) * 1000;
        if (waitedMs >= timeoutMs) {
            break;
        }
        const uint32_t slice =
            std::min<uint32_t>(kPictureSliceMs, timeoutMs - static_cast<uint32_t>(waitedMs));
        got = observer.WaitForPicture(slice, ctx.stop, &picture);
        if (!got && !toldWaiting && !ctx.stop.load()) {
            toldWaiting = true;
            ctx.out.Line("Waiting for a key frame of " + ctx.options.channel + " (up to " +
                         std::to_string(ctx.options.timeoutSeconds) + " s)");
        }
    }
    video->GetRawData(false, index, nullptr);
    if (!got) {
        const uint64_t frames = observer.Totals().frames;
        *error = ctx.stop.load() ? std::string("interrupted before a picture arrived")
                 : frames == 0   ? StreamFailure(ctx, "video")
                                 : "no key frame of " + ctx.options.channel + " arrived within " +
                                     std::to_string(ctx.options.timeoutSeconds) + " s (" +
                                     std::to_string(frames) + " frames came, none decodable)";
        return false;
    }
    if (picture.pixelFormat != kRtspPixelRgb24) {
        *error = "the plug-in delivered a picture in pixel format " +
                 std::to_string(picture.pixelFormat) + ", not 24-bit RGB";
        return false;
    }
    if (static_cast<uint64_t>(picture.stride) * picture.height > picture.data.size()) {
        *error = "the plug-in delivered a picture shorter than its size says";
        return false;
    }
    if (!WritePngFile(ctx.options.file, picture.data.data(), picture.width, picture.height,
                      picture.stride, error)) {
        return false;
    }
    Json::Value& doc = ctx.out.doc();
    doc["file"] = ctx.options.file;
    doc["width"] = picture.width;
    doc["height"] = picture.height;
    ctx.out.Line("Snapshot of " + ctx.options.channel + " (" + std::to_string(picture.width) + "x" +
                 std::to_string(picture.height) + ") written to " + ctx.options.file);
    return true;
}

bool RunTalk(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    WavAudio wav;
    if (!ReadWavFile(ctx.options.file, &wav, error)) {
        return false;
    }
    if (wav.sampleRate != kTalkRate || wav.channels != 1 || wav.bitsPerSample != 16) {
        *error = ctx.options.file + " is " + std::to_string(wav.sampleRate) + " Hz, " +
                 std::to_string(wav.channels) + " channel(s), " +
                 std::to_string(wav.bitsPerSample) +
                 "-bit; two-way audio takes 16-bit 8000 Hz mono PCM";
        return false;
    }
    IDURerIObject* camera = ctx.session.camera();
    IDURerIAudio* audio = camera->m_pAudio;
    IDURerIVideo* video = camera->m_pVideo;
    if (audio == nullptr || video == nullptr) {
        *error = "the plug-in gave this camera no audio part";
        return false;
    }
    // The backchannel belongs to the camera's RTSP session.
    const int32_t index = ChannelIndex(ctx.options);
    if (!video->GetStream(true, index, nullptr)) {
        *error = StreamFailure(ctx, "the stream for two-way audio");
        return false;
    }
    // Switching two-way audio on opens the backchannel, and also starts the
    // PC's microphone: without one the plug-in answers false, yet the
    // backchannel is open and the file goes out all the same. The debug lines
    // tell the two apart.
    const size_t linesBefore = ModuleLines(ctx).size();
    const bool two_way = audio->StartAudioSending(true, 0, 0);
    const TwoWayStart started = ReadTwoWayStart(ctx, linesBefore, two_way);
    if (!started.backchannel) {
        audio->StartAudioSending(false, 0, 0);
        video->GetStream(false, index, nullptr);
        *error = started.reason;
        return false;
    }
    if (!started.microphone) {
        ctx.out.Line(
            "Note: the PC has no microphone for two-way audio; the file goes out all the "
            "same");
    }
    const HostAudioExtra extra = {kAudioCodecPcm};
    uint64_t packets = 0, accepted = 0, bytes = 0;
    std::vector<uint8_t> frame(kTalkFrameBytes);
    const auto start = Clock::now();
    for (size_t at = 0; at < wav.samples.size() && !ctx.stop.load(); at += kTalkFrameBytes) {
        // Whole frames only: the plug-in keeps a part frame until more comes,
        // so the end of the file is padded with silence.
        const size_t n = std::min(kTalkFrameBytes, wav.samples.size() - at);
        std::fill(frame.begin(), frame.end(), 0);
        std::copy_n(wav.samples.begin() + static_cast<std::ptrdiff_t>(at), n, frame.begin());
        HostAudioData data = {frame.data(), static_cast<uint32_t>(frame.size()), kAudioExtraKind,
                              &extra};
        ++packets;
        if (audio->SendAudioData(&data, 0)) {
            ++accepted;
            bytes += n;
        }
        // Real time: the recorder plays what it gets as it gets it.
        const auto due = start + std::chrono::milliseconds(packets * kTalkFrameMs);
        while (!ctx.stop.load() && Clock::now() < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const size_t linesAtEnd = ModuleLines(ctx).size();
    audio->StartAudioSending(false, 0, 0);
    video->GetStream(false, index, nullptr);
    const BackchannelTotals sent = ReadBackchannelTotals(ctx, linesAtEnd);

    const double seconds = static_cast<double>(wav.samples.size()) / 2 / kTalkRate;
    Json::Value& doc = ctx.out.doc();
    doc["file"] = ctx.options.file;
    doc["seconds"] = seconds;
    doc["packets"] = static_cast<Json::UInt64>(packets);
    doc["accepted"] = static_cast<Json::UInt64>(accepted);
    doc["bytes"] = static_cast<Json::UInt64>(bytes);
    doc["interrupted"] = ctx.stop.load();
    doc["twoWaySwitchedOn"] = two_way;
    doc["microphone"] = started.microphone;
    Json::Value backchannel(Json::objectValue);
    backchannel["rtpPackets"] = static_cast<Json::UInt64>(sent.rtpPackets);
    backchannel["bytes"] = static_cast<Json::UInt64>(sent.bytes);
    doc["backchannel"] = backchannel;
    char line[300];
    std::snprintf(line, sizeof(line),
                  "Talk to %s: %.1f s of audio in %llu packets, %llu accepted by the plug-in; "
                  "%llu bytes in %llu RTP packets went out on the backchannel",
                  ctx.options.channel.c_str(), seconds, static_cast<unsigned long long>(packets),
                  static_cast<unsigned long long>(accepted),
                  static_cast<unsigned long long>(sent.bytes),
                  static_cast<unsigned long long>(sent.rtpPackets));
    ctx.out.Line(line);
    if (accepted < packets) {
        *error = "the plug-in refused " + std::to_string(packets - accepted) + " of " +
                 std::to_string(packets) + " audio packets";
        return false;
    }
    // Every frame of 2048 PCM bytes is 1024 bytes of mu-law on the way out.
    const uint64_t expected = accepted * kTalkFrameBytes / 2;
    if (sent.known && sent.bytes < expected && !ctx.stop.load()) {
        *error = "only " + std::to_string(sent.bytes) + " of " + std::to_string(expected) +
                 " bytes of audio went out on the backchannel" +
                 (sent.broke.empty() ? std::string() : " (" + sent.broke + ")");
        return false;
    }
    return true;
}

bool RunEvents(CommandContext& ctx, std::string* error) {
    Stamp(ctx);
    StreamObserver& observer = ctx.session.observer();
    if (!SwitchEvents(ctx, true)) {
        *error = "the plug-in did not switch on the record-status report (connection Extend 376)";
        return false;
    }
    ctx.out.Line("Events of " + ctx.options.channel + " for " +
                 std::to_string(ctx.options.seconds) + " s:");
    Json::Value events(Json::arrayValue);
    const auto start = Clock::now();
    auto drain = [&] {
        for (const EventNote& e : observer.TakeEvents()) {
            events.append(EventJson(e, ctx.options.channelNumber));
            ctx.out.Line("  " + EventText(e, ctx.options.channelNumber));
        }
    };
    while (!ctx.stop.load() && SecondsSince(start) < ctx.options.seconds) {
        SleepUnlessStopped(100, ctx.stop);
        drain();
    }
    const bool off = SwitchEvents(ctx, false);
    drain();
    ctx.out.doc()["seconds"] = SecondsSince(start);
    ctx.out.doc()["interrupted"] = ctx.stop.load();
    ctx.out.doc()["events"] = events;
    ctx.out.Line(std::to_string(events.size()) + " events");
    if (!off) {
        *error = "the plug-in did not switch off the record-status report";
        return false;
    }
    return true;
}

}  // namespace korb::cli
