// korb-host doctor: the path the plug-in takes with a recorder, step by step,
// read-only. The port and the challenge are looked at directly (no
// credentials go out there); the login, the channel list, the device
// information and every camera's stream go through the plug-in as the host
// calls it, and its debug lines (and the RTSP library's) say what happened.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "doctor_report.h"
#include "host_view_records.h"
#include "platform/net.h"
#include "stream/rtsp_client_api.h"
#include "stream_observer.h"

namespace korb::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kChallengeTimeoutMs = 5000;
// Checked before each read, so the head can end up longer by one buffer: 16383 bytes still allow
// another 2048.
constexpr size_t kMaxHeadBytes = 16384;
// The plug-in reads answers of at most this many bytes.
constexpr unsigned long long kAnswerBound = 8ull * 1024 * 1024;
// The whole run: what is left after this is not checked.
constexpr int kRunBoundSeconds = 90;
// The pause between two looks at the stream totals, which also bounds how late the end of the
// window is noticed.
constexpr uint32_t kPollMs = 50;

// Taken from the steady clock, so a change of the PC's time during the run does not disturb the
// figures or the time limits.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Short times keep one decimal: 3.24 gives "3.2 ms" and 48.7 gives "49 ms".
std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof(text), ms < 10 ? "%.1f ms" : "%.0f ms", ms);
    return text;
}

std::string Seconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", ms / 1000);
    return text;
}

std::string Where(const Options& o) {
    return o.host + ":" + std::to_string(o.port);
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i > 0 ? ", " : "") + items[i];
    }
    return out;
}

// The text after `marker` in the first line from `from` on that holds it, to
// the line end; empty when none does.
std::string After(const std::vector<std::string>& lines, size_t from, const char* marker) {
    // FindLine returns a line that holds the marker or an empty one, so once the empty case is out
    // of the way the find below cannot miss. A marker at the very end of its line also gives an
    // empty result, which callers cannot tell from no line.
    const std::string line = FindLine(lines, from, marker);
    if (line.empty()) {
        return std::string();
    }
    std::string rest = line.substr(line.find(marker) + std::string(marker).size());
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) {
        rest.pop_back();
    }
    return rest;
}

// Step 1: the address resolves and the port takes a TCP connection.
Check ConnectStep(const Options& o, bool* reached) {
    // The advice is picked by the wording of CheckReachable's error, so a change of those
    // sentences has to be made here too. Text that matches neither of the two phrases counts as a
    // refused connection.
    const auto start = Clock::now();
    std::string error;
    *reached = CheckReachable(o.host, o.port, kConnectTimeoutMs, &error);
    const double ms = MsSince(start);
    if (*reached) {
        Check c = Ok("connect", "connect", Where(o) + " accepts TCP in " + Ms(ms));
        c.data["ms"] = ms;
        return c;
    }
    std::string advice;
    // rfind with position 0 matches at the start of the text and nowhere else, which makes it a
    // prefix test.
    if (error.rfind("cannot resolve", 0) == 0) {
        advice = "The name " + o.host +
                 " does not resolve: check its spelling and the PC's DNS, or give the "
                 "recorder's address.";
    } else if (error.find("no answer") != std::string::npos) {
        advice = "Nothing answers at " + Where(o) +
                 ": check the address, that the recorder is on, and that no firewall drops "
                 "the port.";
    } else {
        advice = "The recorder refuses port " + std::to_string(o.port) +
                 ": give its web (HTTP) port as set in its network settings (--recorder "
                 "HOST:PORT).";
    }
    return Fail("connect", "connect", Where(o) + ": " + error, advice);
}

// What one GET without credentials brings back: the head of the answer.
bool FetchHead(const Options& o, std::string* head, double* ms, std::string* error) {
    // Sends its request on a plain socket, outside the plug-in, and appends what comes back to
    // *head. The caller must pass that string empty, because its old content would be searched for
    // the end of the head as well.
    std::vector<ResolvedAddress> addresses;
    if (!ResolveTcp(o.host, std::to_string(o.port), AddressFamily::kAny, &addresses) ||
        addresses.empty()) {
        *error = "cannot resolve " + o.host;
        return false;
    }
    TcpSocket s;
    bool connected = false;
    for (const ResolvedAddress& a : addresses) {
        // Drops the socket of the address tried before, so each address starts with a fresh one.
        // The first address that connects is used.
        s.Close();
        if (s.Open(a.family) && s.Connect(a, kConnectTimeoutMs)) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        *error = "no connection";
        return false;
    }
    s.SetTimeouts(kChallengeTimeoutMs);
    // The channel list is what the plug-in asks first; read-only.
    const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    // An IPv6 address has been put in brackets for the Host header, because its colons would
    // otherwise run into the one before the port. Connection: close tells the recorder not to hold
    // the connection for a further request.
    const std::string request =
        "GET /LAPI/V1.0/Channels/System/ChannelDetailInfos HTTP/1.1\r\n"
        "Host: " +
        host + ":" + std::to_string(o.port) +
        "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    const auto start = Clock::now();
    if (s.Send(request.data(), request.size()) != static_cast<long>(request.size())) {
        *error = "the request could not be sent";
        return false;
    }
    char buffer[2048];
    while (head->find("\r\n\r\n") == std::string::npos && head->size() < kMaxHeadBytes) {
        // A receive timeout limits one wait, not the sum of them, so an answer that trickles in
        // byte by byte needs this limit on the whole. The last receive may still run past it by
        // its own timeout.
        if (MsSince(start) > kChallengeTimeoutMs) {
            break;
        }
        const long n = s.Receive(buffer, sizeof(buffer));
        if (n <= 0) {
            // A closed connection, an error and a timeout all end the loop here; the search below
            // decides whether the head was complete by then.
            break;
        }
        head->append(buffer, static_cast<size_t>(n));
    }
    *ms = MsSince(start);
    const size_t end = head->find("\r\n\r\n");
    // Nothing received and a head cut short are told apart, since they point to different
    // troubles: silence, or something that is not a proper HTTP answer.
    if (end == std::string::npos) {
        *error = head->empty()
                     ? "no answer within " + std::to_string(kChallengeTimeoutMs / 1000) + " s"
                     : "an answer without a complete HTTP head";
        return false;
    }
    // Keeps the line break of the last header line and drops the blank line together with any part
    // of the body read along with it. For "A: b\r\n\r\nxyz" the result is "A: b\r\n".
    head->resize(end + 2);
    return true;
}

// Step 2a: the challenge as the recorder sends it.
Check ChallengeStep(const Options& o, bool* answered) {
    // Judges the login scheme before any password is sent. Only a missing or non-HTTP answer
    // clears *answered, which ends the run; an unsuitable scheme fails this check, but the login
    // is still tried, so the report shows how the plug-in itself fares.
    std::string head, error;
    double ms = 0;
    *answered = FetchHead(o, &head, &ms, &error);
    if (!*answered) {
        return Fail("challenge", "challenge", Where(o) + ": " + error,
                    "The recorder takes the connection but does not answer HTTP: restart it, "
                    "and check that " +
                        Where(o) + " is its web port.");
    }
    const HttpHead h = ParseHttpHead(head);
    // A status of 0 means no HTTP status line could be read, as when the port belongs to another
    // service. *answered is taken back, because the steps that follow need HTTP.
    if (h.status == 0) {
        *answered = false;
        return Fail("challenge", "challenge", Where(o) + " does not answer in HTTP",
                    "Give the recorder's web (HTTP) port; this port speaks another protocol.");
    }
    const std::vector<AuthChallengeView> challenges = ParseChallenges(h.authenticate);
    std::vector<std::string> schemes;
    // Points into challenges, which is not changed afterwards, so the pointer holds until the
    // function returns.
    const AuthChallengeView* digest = nullptr;
    for (const AuthChallengeView& c : challenges) {
        schemes.push_back(c.scheme);
        std::string scheme = c.scheme;
        // Scheme names compare without regard to case, so "DIGEST" is found too. The lambda takes
        // unsigned char because tolower is undefined for negative values. The list for the report
        // keeps the spelling of the recorder.
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (digest == nullptr && scheme == "digest") {
            // The first Digest challenge is the one described and judged; later ones appear in the
            // list of schemes and nowhere else.
            digest = &c;
        }
    }
    // An answer without 401 is a warning and not a failure: the recorder was reached and speaks
    // HTTP, so the login can still be tried.
    if (h.status != 401) {
        Check c = Warn("challenge", "challenge",
                       "HTTP " + std::to_string(h.status) + " without a challenge in " + Ms(ms),
                       "The recorder does not ask for a login on LAPI; the plug-in logs in all "
                       "the same, but check the recorder's web authentication.");
        c.data["httpStatus"] = h.status;
        c.data["ms"] = ms;
        return c;
    }
    Json::Value offered(Json::arrayValue);
    bool basic = false;
    for (const std::string& s : schemes) {
        offered.append(s);
        // The length is compared first, because std::equal with three iterators takes the second
        // range to be as long as the first and would read past the literal on a longer name.
        basic = basic || (s.size() == 5 &&
                          std::equal(s.begin(), s.end(), "basic",
                                     [](unsigned char a, char b) { return std::tolower(a) == b; }));
    }
    if (digest == nullptr) {
        Check c =
            Fail("challenge", "challenge",
                 "401 with " +
                     (schemes.empty() ? std::string("no challenge") : JoinList(schemes) + " only") +
                     " in " + Ms(ms),
                 basic ? "The plug-in logs in with HTTP Digest only and never answers Basic, "
                         "which carries the password in clear text: set the recorder's web "
                         "authentication to Digest."
                       : "The plug-in logs in with HTTP Digest only: set the recorder's web "
                         "authentication to Digest.");
        c.data["httpStatus"] = h.status;
        c.data["ms"] = ms;
        c.data["schemes"] = offered;
        return c;
    }
    bool named = false, has_opaque = false, has_qop = false;
    // The flag separates a parameter that is absent from one that is empty. HTTP Digest takes MD5
    // when no algorithm is named, so the report says "MD5 (not named)" and the check further down
    // accepts it.
    std::string algorithm = digest->Param("algorithm", &named);
    const std::string qop = digest->Param("qop", &has_qop);
    digest->Param("opaque", &has_opaque);
    const std::string stale = digest->Param("stale");
    // No standard parameter tells it; recorders that do use one of these.
    std::string lifetime;
    for (const char* name : {"maxage", "max-age", "expires", "lifetime"}) {
        bool found = false;
        const std::string value = digest->Param(name, &found);
        // The order of the names is their priority: the first one found with a value wins.
        if (found && lifetime.empty()) {
            lifetime = value;
        }
    }
    // A bare number counts seconds.
    const bool lifetime_seconds =
        !lifetime.empty() && lifetime.size() <= 9 &&
        std::all_of(lifetime.begin(), lifetime.end(),
                    [](unsigned char ch) { return std::isdigit(ch) != 0; });
    std::string figure =
        "Digest realm \"" + digest->Param("realm") + "\", algorithm " +
        (named ? algorithm : std::string("MD5 (not named)")) + ", qop " +
        (has_qop ? qop : std::string("none")) + ", " + (has_opaque ? "opaque" : "no opaque") +
        ", stale " + (stale.empty() ? std::string("not said") : stale) + ", nonce lifetime " +
        (lifetime.empty()   ? std::string("not told")
         : lifetime_seconds ? lifetime + " s"
                            : lifetime) +
        (schemes.size() > 1 ? "; also offered: " + JoinList(schemes) : "") + "; 401 in " + Ms(ms);
    Json::Value data(Json::objectValue);
    data["httpStatus"] = h.status;
    data["ms"] = ms;
    data["realm"] = digest->Param("realm");
    data["algorithm"] = named ? algorithm : std::string("MD5");
    data["qop"] = qop;
    data["opaque"] = has_opaque;
    data["stale"] = stale;
    if (lifetime_seconds) {
        // stoi cannot overflow here, because lifetime_seconds demands at most nine digits and
        // 999999999 fits an int. Anything else, such as "5m", is passed on as text under a
        // different key.
        data["nonceLifetimeSeconds"] = std::stoi(lifetime);
    } else if (!lifetime.empty()) {
        data["nonceLifetime"] = lifetime;
    }
    data["schemes"] = offered;
    std::string upper = algorithm;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    // A challenge without qop is acceptable from the start. One that has it must name auth among
    // its values.
    bool qop_auth = !has_qop;
    // Walks the comma-separated values. In "auth-int, auth" the first part ends at 8 and does not
    // match; the search goes on at 9, and " auth" is trimmed and matches. A trailing comma leaves
    // at equal to the size, where substr gives an empty part.
    for (size_t at = 0; has_qop && at <= qop.size();) {
        size_t end = qop.find(',', at);
        std::string part = qop.substr(at, end == std::string::npos ? end : end - at);
        part.erase(0, part.find_first_not_of(" \t"));
        // For a part of nothing but blanks, the erase above has already emptied it;
        // find_last_not_of then gives npos, and adding 1 wraps to 0, so this erase is harmless.
        part.erase(part.find_last_not_of(" \t") + 1);
        qop_auth = qop_auth || part == "auth";
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    Check c;
    // "MD5-sess" or a qop of "auth-int" alone ends up here. It is a warning, since the login that
    // follows gives the final word.
    if ((named && upper != "MD5" && upper != "SHA-256") || !qop_auth) {
        c = Warn("challenge", "challenge", figure,
                 "The plug-in answers Digest with MD5 or SHA-256 and qop auth (or none): set "
                 "the recorder's web authentication to one of these.");
    } else {
        c = Ok("challenge", "challenge", figure);
    }
    // Assigned after the choice above, because Warn and Ok each build a new Check and would
    // discard data set earlier.
    c.data = data;
    return c;
}

// The cause-and-remedy sentence of a failed login.
std::string LoginAdvice(const LoginDiagnosis& d, const Options& o) {
    // Looked at before the problem, because a locked account needs other advice than a wrong
    // password: checking the password would not help.
    if (d.refusalCode == 50808) {
        return "The account is locked after failed logins: wait until the recorder unlocks it, "
               "or unlock it in the recorder's user settings.";
    }
    switch (d.problem) {
        case LoginProblem::kCredentialsRefused:
        // A login that failed without a recognised problem gets the advice about the credentials
        // as well.
        case LoginProblem::kNone:
            return "Check the user name " + o.user +
                   " and the password (--password-file FILE or KORB_PASSWORD) against the "
                   "recorder's users.";
        case LoginProblem::kStaleTwice:
            return "Set the recorder's clock (NTP) and check its nonce lifetime: it calls every "
                   "nonce stale.";
        case LoginProblem::kDigestUnsupported:
            return "Set the recorder's web authentication to Digest with MD5 or SHA-256 and qop "
                   "auth.";
        case LoginProblem::kNoDigest:
            return "Set the recorder's web authentication to Digest (MD5 or SHA-256): the "
                   "plug-in never answers Basic, which carries the password in clear text.";
        case LoginProblem::kTooBig:
            return "The channel list is past the plug-in's bound of 8 MiB: shorten the "
                   "channels' names or split the cameras over two recorders.";
        case LoginProblem::kNotLapi:
            return "Check that " + Where(o) +
                   " is the web port of a KORB recorder and that its firmware has LAPI.";
        case LoginProblem::kTimedOut:
            return "The recorder answers too slowly or has hung: restart it and run doctor "
                   "again.";
        case LoginProblem::kUnreachable:
        case LoginProblem::kBrokenOff:
            return "The connection broke off: check the network path to the recorder and its "
                   "load.";
    }
    return std::string();
}

// A copy of what later steps need from the plug-in's camera list, which is released before the
// cameras are checked. Its position in the vector is the channel number minus 1.
struct ChannelInfo {
    bool online = false;
    bool audio = false;
    std::string name;
};

// Steps 3 and 4 from the camera list and the camera information of a login.
void ListSteps(CommandContext& ctx, DoctorReport* report, std::vector<ChannelInfo>* channels) {
    // Adds one check for the channel list and one for the device. It must run between a login and
    // its Logout, because the list, the camera information and the lines of the login all come
    // from that session.
    const std::vector<std::string>& lines = ctx.session.lastLines();
    const std::string size_text = After(lines, 0, "LAPI Command 407: answer of ");
    unsigned long long size = 0;
    // On an empty text sscanf returns EOF and not 1, so a missing line leaves the size unknown
    // instead of 0.
    const bool size_known = std::sscanf(size_text.c_str(), "%llu", &size) == 1;
    const HostCamList* list = CameraList(ctx);
    if (list == nullptr) {
        report->Add(Fail("channels", "channels", "the plug-in gave no camera list",
                         "The recorder's channel list did not come through; run with --debug "
                         "and look at the lines of the login."));
    } else {
        std::vector<std::string> offline, bad_names;
        for (uint32_t i = 0; i < list->count && list->items != nullptr; ++i) {
            const HostCamListItem& item = list->items[i];
            ChannelInfo info;
            info.online = item.present != 0;
            info.audio = item.hasAudio != 0;
            info.name = FieldText(item.name);
            if (!info.online) {
                offline.push_back(std::to_string(i + 1));
            } else if (ValidUtf8(info.name) != info.name) {
                // ValidUtf8 gives back a changed text when the name is not valid UTF-8, so a
                // difference marks the name. Offline channels were sorted out by the branch before
                // and are not tested.
                bad_names.push_back(std::to_string(i + 1));
            }
            channels->push_back(info);
        }
        ReleaseCameraList(ctx);
        const size_t count = channels->size();
        // With four channels of which the second is offline this reads "4 channels, 3 online,
        // offline: 2", followed by the size.
        std::string figure = std::to_string(count) + " channels, " +
                             std::to_string(count - offline.size()) + " online";
        if (!offline.empty()) {
            figure += ", offline: " + JoinList(offline);
        }
        figure += size_known ? "; channel list " + std::to_string(size) + " bytes of at most " +
                                   std::to_string(kAnswerBound)
                             : "; size of the channel list not told";
        Check c;
        // One check can carry one remedy, so the findings are ranked: offline channels, then
        // garbled names, then the size of the list.
        if (!offline.empty()) {
            c = Warn("channels", "channels", figure,
                     "Offline channels have no live video in the host: check the cameras' power "
                     "and network, and their registration on the recorder.");
        } else if (!bad_names.empty()) {
            c = Warn("channels", "channels", figure + "; names not UTF-8: " + JoinList(bad_names),
                     "The host shows these names garbled: rename the channels on the recorder.");
        } else if (size_known && size > kAnswerBound / 2) {
            // Half the bound is 4194304 bytes. The warning comes while the login still works,
            // because a list past the full bound makes it fail.
            c = Warn("channels", "channels", figure,
                     "The channel list is past half the plug-in's bound: shorter channel names "
                     "keep it from failing the login.");
        } else {
            c = Ok("channels", "channels", figure);
        }
        if (!offline.empty() && !bad_names.empty()) {
            // When offline channels took the remedy, the names would go unmentioned; they are
            // added to the figure here.
            c.figure += "; names not UTF-8: " + JoinList(bad_names);
        }
        c.data["count"] = static_cast<Json::UInt64>(count);
        c.data["online"] = static_cast<Json::UInt64>(count - offline.size());
        Json::Value off(Json::arrayValue);
        for (const std::string& n : offline) {
            // The numbers were kept as text for JoinList; the JSON gets them back as integers.
            off.append(std::stoi(n));
        }
        c.data["offline"] = off;
        Json::Value bad(Json::arrayValue);
        for (const std::string& n : bad_names) {
            bad.append(std::stoi(n));
        }
        c.data["namesNotUtf8"] = bad;
        if (size_known) {
            c.data["bytes"] = static_cast<Json::UInt64>(size);
        }
        c.data["bound"] = static_cast<Json::UInt64>(kAnswerBound);
        report->Add(c);
    }

    // Reported even when there was no camera list, since this information came with the login and
    // not from the list.
    const CamInfo& info = ctx.session.camInfo();
    std::vector<std::string> macs;
    for (const auto& mac : info.mac) {
        if (!AllZero(mac, 6)) {
            macs.push_back(Mac(mac));
        }
    }
    const std::string model = FieldText(info.modelName);
    std::string figure =
        "model " + (model.empty() ? std::string("(none)") : model) + ", firmware " +
        (info.firmwareVersion != 0 ? FirmwareText(info.firmwareVersion) : std::string("(none)")) +
        ", " + std::to_string(info.inputCount) + " inputs, " + std::to_string(info.outputCount) +
        " outputs, MAC " + (macs.empty() ? std::string("(none)") : JoinList(macs));
    const std::string& missing = ctx.session.missingCameraInfo();
    // Missing parts are a warning: they leave fields empty in the host but do not keep a camera
    // from working.
    Check c = missing.empty()
                  ? Ok("device", "device", figure)
                  : Warn("device", "device", figure + "; missing " + missing,
                         "The host shows these parts of the camera information empty; the "
                         "recorder did not answer its device queries (see the login above).");
    c.data["model"] = model;
    c.data["firmware"] = info.firmwareVersion != 0 ? FirmwareText(info.firmwareVersion) : "";
    c.data["inputs"] = info.inputCount;
    c.data["outputs"] = info.outputCount;
    Json::Value mac_list(Json::arrayValue);
    for (const std::string& m : macs) {
        mac_list.append(m);
    }
    c.data["macs"] = mac_list;
    c.data["missing"] = missing;
    report->Add(c);
}

std::string AudioCodecText(uint32_t codec) {
    switch (codec) {
        case kRtspAudioG711Mulaw:
            return "G.711 mu-law";
        case kRtspAudioG711Alaw:
            return "G.711 A-law";
        case kRtspAudioPcm16:
            return "PCM";
        default:
            return "codec " + std::to_string(codec);
    }
}

// Step 5 for one camera, logged in on its own as the host does.
CameraReport CheckCamera(CommandContext& ctx, const std::string& camera, int32_t channel,
                         const std::vector<ChannelInfo>& channels,
                         std::vector<std::unique_ptr<StreamObserver>>* observers) {
    // Works in two halves. First it logs in, switches events, stream, audio and backchannel on,
    // waits, switches all of it off and logs out. Then it judges what was gathered: the observer's
    // totals and events, and the module's lines. The second half calls no plug-in slot, so its
    // order is just the order of the report.
    CameraReport r;
    r.camera = camera;
    const Options& o = ctx.options;
    const uint32_t window_ms = static_cast<uint32_t>(o.seconds) * 1000;
    auto row = [&](std::vector<SummaryCell> cells) { r.row = std::move(cells); };
    // The row for a camera that was not looked into. Its eight columns must have the same names
    // and order as the rows built further down and the one for skipped cameras in RunDoctor, since
    // they share one table.
    auto empty_row = [&](const std::string& why) {
        row({{"video", why},
             {"transport", "-"},
             {"auth", "-"},
             {"audio", "-"},
             {"metadata", "-"},
             {"backchannel", "-"},
             {"record", "-"},
             {"PTZ", "-"}});
    };
    // An empty vector means the list did not come through, and then no channel is refused. With 8
    // channels, channel 8 passes and channel 9 fails.
    if (!channels.empty() && static_cast<size_t>(channel) > channels.size()) {
        r.checks.push_back(Fail("channel", "channel",
                                "the recorder has " + std::to_string(channels.size()) +
                                    " channels, no channel " + std::to_string(channel),
                                "Choose a camera of the recorder's channel list."));
        empty_row("no channel");
        return r;
    }
    // Null without a channel list; the audio check below has to test for that again.
    const ChannelInfo* info =
        channels.empty() ? nullptr : &channels[static_cast<size_t>(channel - 1)];
    if (info != nullptr) {
        r.name = info->name;
        // Ends here without a login, so an offline channel does not use up a whole observation
        // window.
        if (!info->online) {
            r.checks.push_back(
                Fail("channel", "channel", "channel " + std::to_string(channel) + " is offline",
                     "The recorder has no picture of this camera: check the camera's power, "
                     "its cable and its registration on the recorder."));
            empty_row("offline");
            return r;
        }
    }

    std::string error;
    const auto login_start = Clock::now();
    // On failure the function returns without logging out; RunDoctor's last Logout covers that. It
    // also reads the lines of this login again to see whether the recorder timed out.
    if (!ctx.session.Login(o.host, o.port, o.user, ctx.password, camera, &error)) {
        r.checks.push_back(
            Fail("login", "login", error, LoginAdvice(DiagnoseLogin(ctx.session.lastLines()), o)));
        empty_row("no login");
        return r;
    }
    const double login_ms = MsSince(login_start);
    IDURerIObject* object = ctx.session.camera();
    // Owned by the caller's vector and not by this function, because the plug-in gets its bare
    // address: the observer stays alive until the whole run ends, past the Logout of its camera.
    observers->push_back(std::make_unique<StreamObserver>());
    StreamObserver& observer = *observers->back();
    object->SetCallback(&observer);

    // PTZ: the preset list is read (nothing moves).
    bool ptz = false;
    if (object->m_pPTZ != nullptr) {
        char name[256] = {};
        // The answer counts, not the name: a channel for which the plug-in can read no preset is
        // reported as having no PTZ.
        ptz = object->m_pPTZ->GetPresetName(0, name, 0, 0);
    }

    // Switched on ahead of the stream, so a record status sent early in the window is not missed.
    const bool events_on = SwitchEvents(ctx, true);
    // Marks where this camera's lines begin. The capture runs on over the cameras, and without the
    // mark a search could find the URL or transport of the camera before.
    const size_t from = ModuleLines(ctx).size();
    IDURerIVideo* video = object->m_pVideo;
    const int32_t index = channel - 1;
    const auto stream_start = Clock::now();
    // The chain stops at a missing video part, and audio is asked for once the stream has started;
    // both flags later decide what has to be switched off.
    const bool started = video != nullptr && video->GetStream(true, index, nullptr);
    const bool audio_on =
        started && object->m_pAudio != nullptr && object->m_pAudio->GetRawData(true, 0, 0);
    VideoTotals t;
    TwoWayStart two_way;
    bool backchannel_checked = false;
    if (started) {
        // Ends at the window's length, on a stop signal, or early once each question has its
        // answer. A healthy camera therefore takes far less than the full window.
        while (!ctx.stop.load() && MsSince(stream_start) < window_ms) {
            SleepUnlessStopped(kPollMs, ctx.stop);
            t = observer.Totals();
            // No conclusion before the stream information has come. After that, either the stream
            // has no audio or a packet has to arrive; a track that stays silent keeps the loop
            // running to the end of the window.
            const bool audio_known = t.streamInfo && (!t.streamHasAudio || t.audioPackets > 0);
            const bool metadata_known =
                t.streamInfo && (!t.streamHasMetadata || t.motionEvents > 0);
            // More than five timed frames means at least five intervals, so the frame rate is not
            // worked out from one or two of them.
            if (t.firstKeyFrameMs >= 0 && audio_known && metadata_known && t.recordEvents > 0 &&
                t.timedFrames > 5) {
                break;
            }
        }
        // The backchannel belongs to the stream's session: switched on and
        // off again at once, nothing of korb-host's own goes out on it.
        if (object->m_pAudio != nullptr && !ctx.stop.load()) {
            // A second mark, so ReadTwoWayStart sees the lines of this switch and not those of the
            // stream's start.
            const size_t before = ModuleLines(ctx).size();
            bool on = false;
            // Through Diagnose: the plug-in's lines of the switch are all in
            // when it returns.
            ctx.session.Diagnose([&] { on = object->m_pAudio->StartAudioSending(true, 0, 0); });
            two_way = ReadTwoWayStart(ctx, camera, before, on);
            // Sent whatever the first call answered, so a switch that half succeeded is taken back
            // as well.
            object->m_pAudio->StartAudioSending(false, 0, 0);
            backchannel_checked = true;
        }
    }
    // Taken down in the reverse order of the start: audio, stream, then the events, each one if it
    // had been switched on. The Logout must come last, because object and its parts belong to the
    // session.
    if (audio_on) {
        object->m_pAudio->GetRawData(false, 0, 0);
    }
    if (started) {
        video->GetStream(false, index, nullptr);
    }
    if (events_on) {
        SwitchEvents(ctx, false);
    }
    // Read again after the stream has ended, because frames and events kept coming while the
    // backchannel was tried and the copy from the loop is older.
    t = observer.Totals();
    std::vector<EventNote> events = observer.TakeEvents();
    ctx.session.Logout();
    // Fetched after the Logout, so it holds everything the session wrote. It replaces the shorter
    // lists used for the marks, whose positions still apply.
    const std::vector<std::string> lines = ModuleLines(ctx);

    // The live URL, as the RTSP library names it (without credentials).
    std::string url = After(lines, from, " Start rtsp");
    if (!url.empty()) {
        // The marker included the letters "rtsp", which After removed, so they are put back. The
        // remark that starts with " (" is cut off; if there is none, find gives npos and the whole
        // text stays.
        url = "rtsp" + url.substr(0, url.find(" ("));
    }
    r.data["loginMs"] = login_ms;
    const std::string library = RtspLibraryPathFor(ctx.session.pluginPath());
    std::error_code ec;
    // The library is suspected when no URL was seen, not before: a start line proves that it was
    // found. The error code overload keeps exists from throwing, and a failed look counts as
    // missing.
    if (url.empty() && !std::filesystem::exists(library, ec)) {
        r.checks.push_back(Fail("rtsp", "RTSP",
                                "the RTSP client library " + library + " is missing",
                                "Install the RTSP client library where the plug-in looks for it "
                                "(DrexaCodecLib beside the plug-in's folder): without it the host "
                                "gets no video."));
        empty_row("no RTSP library");
        return r;
    }
    // The library file is there, so the cause is taken to lie with the recorder, which named no
    // address.
    if (url.empty()) {
        r.checks.push_back(Fail("liveUrl", "live URL", "none",
                                "The recorder gave no stream address for " + camera +
                                    ": check the channel's stream on the recorder (run with "
                                    "--debug for the plug-in's lines)."));
        empty_row("no URL");
        return r;
    }
    Check url_check = Ok("liveUrl", "live URL", url);
    url_check.data["url"] = url;
    r.checks.push_back(url_check);

    // RTSP: reachable, and over which transport.
    const std::string open_line = FindLine(lines, from, " open over ");
    // The lines from here on are matched by their wording, so these texts must change together
    // with the messages they look for.
    const bool tcp_refused = !FindLine(lines, from, "refuses RTP over TCP").empty();
    const std::string transport = TransportName(t.transport);
    const std::string not_open = After(lines, from, " does not open over ");
    const bool credentials_refused = !FindLine(lines, from, "refused the credentials").empty();
    const bool basic = !FindLine(lines, from, "asked for Basic authentication").empty();
    const bool digest = !FindLine(lines, from, "asked for Digest authentication").empty();
    // Basic wins when both were seen, because one use of it is enough to have exposed the
    // password.
    const std::string auth = basic ? "Basic" : digest ? "Digest" : "none";
    // Either sign is enough to count as open: the line about it, or a frame that arrived. The
    // stream is given up when the start was refused or both are absent.
    if (!started || (open_line.empty() && t.frames == 0)) {
        const std::string why =
            not_open.empty() ? std::string("the stream did not open") : "over " + not_open;
        r.checks.push_back(Fail(
            "rtsp", "RTSP", why,
            credentials_refused
                ? "The camera refuses the recorder's credentials: give the camera the same user "
                  "and password as the recorder, or let the recorder serve the stream."
                : "The PC does not get the stream from " + url +
                      ": check that the address is reachable from this PC (routing, firewall, "
                      "port forwarding) and that the camera is on."));
        // PTZ and the login scheme were learned without a picture, so they are filled in here,
        // unlike in the empty rows above.
        row({{"video", "no stream"},
             {"transport", "-"},
             {"auth", auth},
             {"audio", "-"},
             {"metadata", "-"},
             {"backchannel", "-"},
             {"record", "-"},
             {"PTZ", ptz ? "yes" : "no"}});
        return r;
    }
    {
        const std::string figure =
            "opened over " + (transport.empty() ? std::string("an unnamed transport") : transport) +
            (t.firstStreamInfoMs >= 0 ? " in " + Seconds(static_cast<double>(t.firstStreamInfoMs))
                                      : std::string());
        // A camera that refuses TCP still has a working stream, so this is a warning about
        // networks where UDP does not get through.
        Check c = tcp_refused
                      ? Warn("rtsp", "RTSP", figure + " (the camera refuses RTP over TCP)",
                             "UDP works here but is lost through NAT and firewalls: allow RTP "
                             "over TCP (interleaved) on the camera.")
                      : Ok("rtsp", "RTSP", figure);
        c.data["transport"] = transport;
        if (t.firstStreamInfoMs >= 0) {
            c.data["openSeconds"] = static_cast<double>(t.firstStreamInfoMs) / 1000;
        }
        c.data["tcpRefused"] = tcp_refused;
        r.checks.push_back(c);
    }
    {
        Check c = basic ? Warn("auth", "auth", "Basic",
                               "Basic sends the password in clear text on the network: switch "
                               "the camera's RTSP authentication to Digest.")
                        : Ok("auth", "auth", digest ? "Digest" : "none asked for");
        c.data["scheme"] = auth;
        r.checks.push_back(c);
    }

    // Video from the stream itself.
    double fps = 0;
    // The timestamps count microseconds, so the division gives seconds.
    const double span = static_cast<double>(t.lastTimestampUs - t.firstTimestampUs) / 1e6;
    if (t.timedFrames > 1 && span > 0) {
        // The rate is intervals over time and not frames over time: 51 frames spread over 2 s are
        // 50 intervals, or 25.0 fps. One frame, or a span of zero, leaves the rate at 0.
        fps = static_cast<double>(t.timedFrames - 1) / span;
    }
    char video_text[96];
    std::snprintf(video_text, sizeof(video_text), "%s %ux%u %.1f fps", VideoCodecName(t.codec),
                  t.width, t.height, fps);
    {
        Check c;
        // Can be true although the stream opened, since an open line alone passed the test above.
        // The order matters too: without a frame there is no key frame either, and the graver
        // finding must win.
        if (t.frames == 0) {
            c = Fail("video", "video", "no frame in " + Seconds(window_ms),
                     "The stream opened but sends no video the plug-in can use: check the "
                     "camera's video codec (H.264 or H.265).");
        } else if (t.firstKeyFrameMs < 0) {
            c = Warn("video", "video",
                     std::string(video_text) + ", no key frame in " + Seconds(window_ms),
                     "The host shows nothing until a key frame: set the camera's I-frame "
                     "interval to 1 or 2 seconds.");
        } else {
            c = Ok("video", "video",
                   std::string(video_text) + ", first key frame after " +
                       Seconds(static_cast<double>(t.firstKeyFrameMs)));
        }
        c.data["codec"] = VideoCodecName(t.codec);
        c.data["width"] = t.width;
        c.data["height"] = t.height;
        c.data["frameRate"] = fps;
        c.data["frames"] = static_cast<Json::UInt64>(t.frames);
        // The key is left out when no key frame came, so the JSON never shows the negative marker
        // as a time.
        if (t.firstKeyFrameMs >= 0) {
            c.data["firstKeyFrameSeconds"] = static_cast<double>(t.firstKeyFrameMs) / 1000;
        }
        r.checks.push_back(c);
    }

    // Audio: the camera's codec and what the host gets.
    const std::string tracks = After(lines, from, " tracks: ");
    std::string camera_audio;
    if (!tracks.empty()) {
        const size_t a = tracks.find("audio ");
        if (a != std::string::npos) {
            // In "video, audio AAC, metadata" the word audio starts at 7 and ", metadata" at 16,
            // so 16 - 7 - 6 = 3 characters remain: "AAC". Without a metadata part find gives npos,
            // the length becomes huge, and substr stops at the end of the text.
            camera_audio = tracks.substr(a + 6, tracks.find(", metadata") - a - 6);
        }
    }
    std::string audio_cell = "none";
    {
        Check c;
        // Packets that arrived settle the matter. What the stream or the recorder announces is
        // asked for when there are none.
        if (t.audioPackets > 0) {
            const bool g711 =
                t.audioCodec == kRtspAudioG711Mulaw || t.audioCodec == kRtspAudioG711Alaw;
            const std::string host_gets = g711 ? "G.711" : "PCM";
            audio_cell = AudioCodecText(t.audioCodec);
            // The camera's own codec is preferred for the text, without its remark about the host.
            // If the lines do not tell it, the codec and sampling rate that reached the observer
            // are shown.
            c = Ok("audio", "audio",
                   (camera_audio.empty() || camera_audio == "none"
                        ? AudioCodecText(t.audioCodec) + " " + std::to_string(t.audioSampleRate) +
                              " Hz"
                        : camera_audio.substr(0, camera_audio.find(" (to the host"))) +
                       "; the host gets it as " + host_gets);
            c.data["hostGets"] = host_gets;
        } else if (t.streamHasAudio || (info != nullptr && info->audio)) {
            // Announced by the stream or by the recorder's channel list, but not delivered. If
            // neither announces audio, its absence is no fault and the next branch reports Ok.
            c = Warn("audio", "audio", "no audio packet in " + Seconds(window_ms),
                     "The recorder says the camera has audio, but none arrives: check the "
                     "camera's audio input and its encoding (G.711 or AAC).");
            audio_cell = "missing";
        } else {
            c = Ok("audio", "audio", "none (the stream has no audio track the host can use)");
        }
        c.data["packets"] = static_cast<Json::UInt64>(t.audioPackets);
        c.data["cameraCodec"] = camera_audio.substr(0, camera_audio.find(" (to the host"));
        r.checks.push_back(c);
    }

    // ONVIF metadata and a motion document within the window.
    std::string metadata_cell;
    {
        Check c;
        // The earliest motion event in the list counts; -1 stands for none seen.
        int64_t motion_ms = -1;
        for (const EventNote& e : events) {
            if (e.type == kEventMotion && motion_ms < 0) {
                motion_ms = static_cast<int64_t>(e.receivedMs);
            }
        }
        // A document that arrived proves the track even if the stream information did not mention
        // it.
        if (t.streamHasMetadata || t.metadata > 0) {
            if (motion_ms >= 0) {
                c = Ok("metadata", "metadata",
                       "ONVIF metadata track; a motion document after " +
                           Seconds(static_cast<double>(motion_ms)));
                metadata_cell = "motion";
            } else {
                // Still Ok: with nothing moving in front of the camera there is no motion to
                // report within a short window.
                c = Ok("metadata", "metadata",
                       "ONVIF metadata track; no motion document in " + Seconds(window_ms));
                metadata_cell = "track";
            }
        } else {
            c = Warn("metadata", "metadata", "no ONVIF metadata track",
                     "The camera's motion does not reach the host: switch on the metadata "
                     "(events, analytics) of the camera's stream profile.");
            metadata_cell = "none";
        }
        c.data["present"] = t.streamHasMetadata || t.metadata > 0;
        c.data["documents"] = static_cast<Json::UInt64>(t.metadata);
        c.data["motionSeen"] = motion_ms >= 0;
        r.checks.push_back(c);
    }

    // The backchannel for two-way audio.
    std::string backchannel_cell = "-";
    // Without an audio part, or after a stop signal, the switch was not tried. Then there is no
    // check at all and the cell stays "-", rather than a finding nobody made.
    if (backchannel_checked) {
        Check c;
        if (two_way.backchannel) {
            c = Ok("backchannel", "backchannel", "offered");
            backchannel_cell = "offered";
        } else if (two_way.reason.find("(551)") != std::string::npos ||
                   two_way.reason.find("answers 551") != std::string::npos) {
            // RTSP status 551 means "Option not supported", the answer of a camera that lacks the
            // required backchannel. It gets its own text, because other reasons may be cured by
            // settings.
            c = Warn("backchannel", "backchannel", "not offered (551)",
                     "Two-way audio to this camera is not possible: it has no ONVIF "
                     "backchannel (no speaker output, or switched off in the camera).");
            backchannel_cell = "none (551)";
        } else {
            c = Warn("backchannel", "backchannel", "not opened",
                     two_way.reason + ": check the camera's audio output settings.");
            backchannel_cell = "failed";
        }
        c.data["offered"] = two_way.backchannel;
        r.checks.push_back(c);
    }

    // Record status: the recorder's report names the channels that record.
    std::string record_cell = "unknown";
    {
        bool known = false, recording = false;
        for (const EventNote& e : events) {
            if (e.type == kEventRecordStatus && e.hasRecording) {
                // Each later report overwrites the earlier one, so the last state within the
                // window is shown.
                known = true;
                // Bit 0 is channel 1: with a mask of 0x9, channels 1 and 4 are recording.
                recording = (e.recordingMask >> (channel - 1) & 1u) != 0;
            }
        }
        // Silence is kept apart from "not recording": without any report the cell stays "unknown"
        // and the JSON has no recording key.
        Check c = known ? Ok("record", "record", recording ? "recording" : "not recording")
                        : Warn("record", "record", "no record status in " + Seconds(window_ms),
                               "The recorder sent no record status: the host cannot show "
                               "whether the camera records; check the recorder's load.");
        if (known) {
            c.data["recording"] = recording;
            record_cell = recording ? "on" : "off";
        }
        r.checks.push_back(c);
    }

    {
        // Many cameras have no PTZ, so its absence is stated without a warning.
        Check c = Ok("ptz", "PTZ", ptz ? "present" : "none");
        c.data["present"] = ptz;
        r.checks.push_back(c);
    }
    row({{"video", t.frames > 0 ? std::string(video_text) : std::string("none")},
         {"transport", transport.empty() ? "-" : transport},
         {"auth", auth},
         {"audio", audio_cell},
         {"metadata", metadata_cell},
         {"backchannel", backchannel_cell},
         {"record", record_cell},
         {"PTZ", ptz ? "yes" : "no"}});
    return r;
}

}  // namespace

// Each stage needs the one before it: connection, challenge, login, lists, cameras. The first
// three can end the run, and every return goes through finish, so the summary, the JSON and the
// exit status are produced however far it got.
bool RunDoctor(CommandContext& ctx, std::string* error) {
    const Options& o = ctx.options;
    const auto run_start = Clock::now();
    DoctorReport report;
    Json::Value& doc = ctx.out.doc();
    doc["user"] = o.user;
    ctx.out.Line("Doctor of the recorder at " + Where(o) + " as " + o.user + " (read-only, " +
                 std::to_string(o.seconds) + " s a camera)");
    // Each step's lines as soon as it is done.
    size_t steps_shown = 0, cameras_shown = 0;
    // The two counters remember what has been printed, so each call writes just the new entries
    // and finish may call it again without repeating a line.
    auto flush = [&]() {
        for (; steps_shown < report.steps().size(); ++steps_shown) {
            for (const std::string& line :
                 report.LinesOf(report.steps()[steps_shown], "", ctx.password)) {
                ctx.out.Line(line);
            }
        }
        for (; cameras_shown < report.cameras().size(); ++cameras_shown) {
            for (const std::string& line :
                 report.LinesOf(report.cameras()[cameras_shown], ctx.password)) {
                ctx.out.Line(line);
            }
        }
    };
    // Fills the document and the exit status from the finished report, so nothing may be added to
    // the report after it has run.
    auto finish = [&]() {
        flush();
        for (const std::string& line : report.SummaryLines(ctx.password)) {
            ctx.out.Line(line);
        }
        report.FillJson(&doc, ctx.password);
        ctx.exitStatus = report.ExitStatus();
        *error = report.FailureSentence();
        // Warnings alone still count as success for the caller; ctx.exitStatus carries the finer
        // distinction.
        return report.ExitStatus() != 1;
    };

    bool reached = false;
    report.Add(ConnectStep(o, &reached));
    flush();
    if (!reached) {
        return finish();
    }
    bool answered = false;
    report.Add(ChallengeStep(o, &answered));
    flush();
    // A stop signal ends the run before the login; during the cameras it is handled by the loop
    // instead, which lists the rest as not checked.
    if (!answered || ctx.stop.load()) {
        return finish();
    }

    // The channel list and the device information need some camera to log in with, so the first
    // one asked for serves, or channel 1 when none was named.
    const std::string first = o.cameras.empty() ? std::string("CH1_0") : o.cameras.front();
    std::string login_error;
    const auto login_start = Clock::now();
    const bool logged_in =
        ctx.session.Login(o.host, o.port, o.user, ctx.password, first, &login_error);
    const double login_ms = MsSince(login_start);
    // Made for a successful login too, because the lines can show a query that timed out although
    // the login as a whole went through.
    const LoginDiagnosis diagnosis = DiagnoseLogin(ctx.session.lastLines());
    if (!logged_in) {
        Check c = Fail("login", "login", login_error, LoginAdvice(diagnosis, o));
        c.data["ms"] = login_ms;
        // 0 means that the recorder gave no refusal code, and the key is left out.
        if (diagnosis.refusalCode != 0) {
            c.data["statusCode"] = diagnosis.refusalCode;
        }
        report.Add(c);
        return finish();
    }
    // A login that went through although a query of it ran out of time: the
    // recorder stopped answering on the way.
    const bool hung = diagnosis.problem == LoginProblem::kTimedOut;
    {
        const std::string figure =
            "accepted for " + o.user + " in " + Ms(login_ms) + " (camera " + first + ")";
        Check c = hung ? Warn("login", "login", figure + ", but a query of it timed out",
                              "The recorder stopped answering during the login: restart it "
                              "and run doctor again.")
                       : Ok("login", "login", figure);
        c.data["ms"] = login_ms;
        report.Add(c);
    }
    std::vector<ChannelInfo> channels;
    ListSteps(ctx, &report, &channels);
    // The first login served the lists and ends here, because CheckCamera logs in anew for each
    // camera.
    ctx.session.Logout();
    flush();

    std::vector<std::string> cameras = o.cameras;
    if (cameras.empty()) {
        // Without cameras on the command line, the online channels are taken in order up to the
        // limit. If channels 1 and 3 are online, CH1_0 and CH3_0 are checked. With no channel list
        // at all, none is.
        for (size_t i = 0; i < channels.size() && cameras.size() < kDoctorMaxCameras; ++i) {
            if (channels[i].online) {
                cameras.push_back("CH" + std::to_string(i + 1) + "_0");
            }
        }
    }
    // Declared outside the loop so that every observer outlives the sessions that were given its
    // address.
    std::vector<std::unique_ptr<StreamObserver>> observers;
    // If a query already timed out during the login, every camera is listed as not checked instead
    // of waiting for a recorder that no longer answers.
    bool recorder_gone = hung;
    for (const std::string& camera : cameras) {
        int32_t channel = 0, stream = 0;
        ParseChannel(camera, &channel, &stream);
        // Tested between cameras and not during one: a camera begun after 89 s is still checked to
        // its end, and those after it are skipped. Skipped cameras get an entry, so the report
        // names each one that was asked for.
        if (recorder_gone || ctx.stop.load() || MsSince(run_start) > kRunBoundSeconds * 1000.0) {
            CameraReport r;
            r.camera = camera;
            r.checks.push_back(
                Warn("skipped", "not checked",
                     recorder_gone ? std::string("the recorder stopped answering")
                     : ctx.stop.load()
                         ? std::string("interrupted")
                         : "the run's bound of " + std::to_string(kRunBoundSeconds) + " s ran out",
                     "Check this camera alone: korb-host doctor " + camera + "."));
            r.row = {{"video", "not checked"}, {"transport", "-"}, {"auth", "-"},
                     {"audio", "-"},           {"metadata", "-"},  {"backchannel", "-"},
                     {"record", "-"},          {"PTZ", "-"}};
            report.Add(r);
            flush();
            continue;
        }
        CameraReport r = CheckCamera(ctx, camera, channel, channels, &observers);
        // A login that ran out of time: the recorder is gone for the rest too.
        for (const Check& c : r.checks) {
            // CheckCamera adds a check named login when its login failed and in no other case, so
            // the session's last lines still belong to that attempt. Other login failures do not
            // stop the remaining cameras.
            if (c.step == "login" &&
                DiagnoseLogin(ctx.session.lastLines()).problem == LoginProblem::kTimedOut) {
                recorder_gone = true;
            }
        }
        report.Add(r);
        flush();
    }
    // Needed for a last camera whose login failed, since CheckCamera returns in that case without
    // a Logout.
    ctx.session.Logout();
    doc["seconds"] = MsSince(run_start) / 1000;
    return finish();
}

}  // namespace korb::cli
