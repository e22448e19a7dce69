// korb-recorder-sim: serves a simulated KORB recorder until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "recorder_sim.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: korb-recorder-sim --port N [options]\n"
        "  --port N               TCP port to listen on (0: any free port)\n"
        "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
        "  --state FILE           recorder state as JSON (default: built-in recorder)\n"
        "  --user NAME            login user name\n"
        "  --password-file FILE   login password: the first line of FILE\n"
        "  --realm TEXT           Digest realm\n"
        "  --digest-opaque        challenge with an opaque and require it back\n"
        "  --nonce-lifetime-ms N  how long a Digest nonce is accepted\n"
        "  --poll-timeout-ms N    how long a long poll is held without an event\n"
        "  --channels N           a recorder of N channels, all online (1 to 1024)\n"
        "  --channel-name-length N  channel names of N characters (with --channels)\n"
        "  --challenge NAME       the form of the Digest challenge: %s\n"
        "  --strict-nonce-count   nc as RFC 7616 has it: hex, from 00000001, rising\n"
        "  --stale-every N        every N-th valid Digest answer is told its nonce is stale\n"
        "  --hang-after-channel-list  answer nothing once the channel list went out\n"
        "Without --user and --password-file the credentials come from the state's\n"
        "\"Settings\" (\"User\", \"Password\").\n",
        korb::sim::ChallengeVariantNames().c_str());
}

bool ReadFirstLine(const std::string& file, std::string* line) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::getline(in, *line);
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) {
        line->pop_back();
    }
    return true;
}

bool ToNumber(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    korb::sim::RecorderSimOptions options;
    std::string state_file, user, password_file, realm;
    long port = -1, nonce_ms = -1, poll_ms = -1, channels = 0, name_length = 0, stale_every = 0,
         answer_delay_ms = 0;
    bool opaque = false, strict_nc = false, hang_after_list = false;
    korb::sim::ChallengeVariant variant = korb::sim::ChallengeVariant::kStandard;
    bool variant_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korb-recorder-sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](const char* name, long min, long max) {
            long n = 0;
            if (!ToNumber(value(name), min, max, &n)) {
                std::fprintf(stderr, "korb-recorder-sim: bad value for %s\n", name);
                std::exit(2);
            }
            return n;
        };
        if (arg == "--port") {
            port = number("--port", 0, 65535);
        } else if (arg == "--bind") {
            options.bind_address = value("--bind");
        } else if (arg == "--state") {
            state_file = value("--state");
        } else if (arg == "--user") {
            user = value("--user");
        } else if (arg == "--password-file") {
            password_file = value("--password-file");
        } else if (arg == "--realm") {
            realm = value("--realm");
        } else if (arg == "--digest-opaque") {
            opaque = true;
        } else if (arg == "--nonce-lifetime-ms") {
            nonce_ms = number("--nonce-lifetime-ms", 1, 86400000);
        } else if (arg == "--poll-timeout-ms") {
            poll_ms = number("--poll-timeout-ms", 0, 600000);
        } else if (arg == "--channels") {
            channels = number("--channels", 1, 1024);
        } else if (arg == "--channel-name-length") {
            name_length = number("--channel-name-length", 1, 63);
        } else if (arg == "--challenge") {
            const char* name = value("--challenge");
            if (!korb::sim::ParseChallengeVariant(name, &variant)) {
                std::fprintf(stderr, "korb-recorder-sim: --challenge takes one of %s\n",
                             korb::sim::ChallengeVariantNames().c_str());
                std::exit(2);
            }
            variant_given = true;
        } else if (arg == "--strict-nonce-count") {
            strict_nc = true;
        } else if (arg == "--stale-every") {
            stale_every = number("--stale-every", 1, 1000000);
        } else if (arg == "--hang-after-channel-list") {
            hang_after_list = true;
        } else if (arg == "--answer-delay-ms") {
            answer_delay_ms = number("--answer-delay-ms", 1, 600000);
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "korb-recorder-sim: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (port < 0) {
        std::fprintf(stderr, "korb-recorder-sim: --port is required\n");
        Usage(stderr);
        return 2;
    }
    options.port = static_cast<int>(port);
    std::string error;
    if (!state_file.empty() && channels > 0) {
        std::fprintf(stderr, "korb-recorder-sim: --state and --channels exclude each other\n");
        return 2;
    }
    if (name_length > 0 && channels == 0) {
        std::fprintf(stderr, "korb-recorder-sim: --channel-name-length needs --channels\n");
        return 2;
    }
    if (!state_file.empty() &&
        !korb::sim::RecorderSim::LoadStateFile(state_file, &options.state, &error)) {
        std::fprintf(stderr, "korb-recorder-sim: %s\n", error.c_str());
        return 1;
    }
    if (channels > 0) {
        options.state = korb::sim::RecorderSim::StateWithChannels(static_cast<int>(channels),
                                                                  static_cast<int>(name_length));
    }

    // Signals are taken by sigwait below, so every thread started from here on
    // must have them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    korb::sim::RecorderSim sim(options);
    if (!user.empty() || !password_file.empty()) {
        std::string password = sim.password();
        if (!password_file.empty() && !ReadFirstLine(password_file, &password)) {
            std::fprintf(stderr, "korb-recorder-sim: cannot read %s\n", password_file.c_str());
            return 1;
        }
        sim.SetCredentials(user.empty() ? sim.user() : user, password);
    }
    if (!realm.empty()) {
        sim.SetRealm(realm);
    }
    if (opaque) {
        sim.SetDigestOpaque(true);
    }
    if (nonce_ms > 0) {
        sim.SetNonceLifetime(std::chrono::milliseconds(nonce_ms));
    }
    if (poll_ms >= 0) {
        sim.SetPollTimeout(std::chrono::milliseconds(poll_ms));
    }
    if (variant_given) {
        sim.SetChallengeVariant(variant);
    }
    if (strict_nc) {
        sim.SetStrictNonceCount(true);
    }
    if (stale_every > 0) {
        sim.SetStaleEvery(static_cast<int>(stale_every));
    }
    if (hang_after_list) {
        sim.SetHangAfterChannelList(true);
    }
    if (answer_delay_ms > 0) {
        sim.SetAnswerDelay(std::chrono::milliseconds(answer_delay_ms));
    }
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "korb-recorder-sim: %s\n", error.c_str());
        return 1;
    }
    const bool v6 = sim.address().find(':') != std::string::npos;
    std::printf(v6 ? "listening on [%s]:%d\n" : "listening on %s:%d\n", sim.address().c_str(),
                sim.port());
    std::fflush(stdout);

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    sim.Stop();
    std::fprintf(stderr, "korb-recorder-sim: stopped on signal %d\n", signal_number);
    return 0;
}
