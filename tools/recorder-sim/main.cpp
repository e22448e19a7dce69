// korb-recorder-sim: serves a simulated KORB recorder until SIGINT or SIGTERM,
// or, given a program after "--", while that program runs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "recorder_sim.h"
#include "sim_control.h"

extern char** environ;

namespace {

void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: korb-recorder-sim --port N [options] [-- PROGRAM [ARGS...]]\n"
        "  --port N               TCP port to listen on (0: any free port)\n"
        "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
        "  --state FILE           recorder state as JSON (default: built-in recorder)\n"
        "  --user NAME            login user name\n"
        "  --password-file FILE   login password: the first line of FILE\n"
        "  --realm TEXT           Digest realm\n"
        "  --digest-opaque        challenge with an opaque and require it back\n"
        "  --nonce-lifetime-ms N  how long a Digest nonce is accepted\n"
        "  --tell-nonce-lifetime  the Digest challenge tells it (maxage=SECONDS)\n"
        "  --poll-timeout-ms N    how long a long poll is held without an event\n"
        "  --channels N           a recorder of N channels, all online (1 to 1024)\n"
        "  --channel-name-length N  channel names of N characters (with --channels)\n"
        "  --challenge NAME       the form of the Digest challenge: %s\n"
        "  --strict-nonce-count   nc as RFC 7616 has it: hex, from 00000001, rising\n"
        "  --stale-every N        every N-th valid Digest answer is told its nonce is stale\n"
        "  --hang-after-channel-list  answer nothing once the channel list went out\n"
        "  --control-port N       also serve the test interface on this port of the\n"
        "                         listen address (0: any free port)\n"
        "  --run-timeout-s N      with a PROGRAM: end it after N seconds (default 240)\n"
        "Without --user and --password-file the credentials come from the state's\n"
        "\"Settings\" (\"User\", \"Password\").\n"
        "With a PROGRAM the simulator serves while PROGRAM runs, with\n"
        "KORB_SIM_ADDRESS, KORB_SIM_PORT (and KORB_SIM_CONTROL_PORT) in its\n"
        "environment, and exits with PROGRAM's status (124 when it timed out).\n",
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

// Runs argv beside the simulator with its address in the environment. The
// stop signals and SIGCHLD are blocked in the caller and taken here; the
// program gets SIGTERM on a stop signal or at the time-out, SIGKILL when it
// has not ended 3 s later. The program's exit status, 128 + its signal, or
// 124 after the time-out.
int RunBeside(const std::vector<std::string>& args, const std::vector<std::string>& env,
              long timeout_s, const sigset_t& taken) {
    std::vector<std::string> variables(env);
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "KORB_SIM_", 9) != 0) {
            variables.push_back(*e);
        }
    }
    std::vector<char*> envp, argv;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> copy(args);
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &taken);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        std::fprintf(stderr, "korb-recorder-sim: cannot run %s: %s\n", argv[0],
                     std::strerror(spawned));
        return 127;
    }

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_s;
    bool asked_to_end = false;
    bool timed_out = false;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            if (timed_out) {
                std::fprintf(stderr, "korb-recorder-sim: %s did not end within %ld s\n", argv[0],
                             timeout_s);
                return 124;
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_ms =
            (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
        if (left_ms <= 0) {
            if (asked_to_end) {
                kill(child, SIGKILL);
                deadline.tv_sec += 3600;  // only the reaping is left
            } else {
                timed_out = true;
                asked_to_end = true;
                kill(child, SIGTERM);
                clock_gettime(CLOCK_MONOTONIC, &deadline);
                deadline.tv_sec += 3;
            }
            continue;
        }
        const timespec wait{static_cast<time_t>(left_ms / 1000),
                            static_cast<long>(left_ms % 1000) * 1000000L};
        const int signal_number = sigtimedwait(&taken, nullptr, &wait);
        if ((signal_number == SIGINT || signal_number == SIGTERM) && !asked_to_end) {
            asked_to_end = true;
            kill(child, SIGTERM);
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += 3;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    korb::sim::RecorderSimOptions options;
    std::string state_file, user, password_file, realm;
    long port = -1, nonce_ms = -1, poll_ms = -1, channels = 0, name_length = 0, stale_every = 0,
         answer_delay_ms = 0, control_port = -1, run_timeout_s = 240;
    bool opaque = false, strict_nc = false, hang_after_list = false, tell_lifetime = false;
    korb::sim::ChallengeVariant variant = korb::sim::ChallengeVariant::kStandard;
    bool variant_given = false;
    std::vector<std::string> program;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            program.assign(argv + i + 1, argv + argc);
            if (program.empty()) {
                std::fprintf(stderr, "korb-recorder-sim: -- needs a program\n");
                return 2;
            }
            break;
        }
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
        } else if (arg == "--tell-nonce-lifetime") {
            tell_lifetime = true;
        } else if (arg == "--poll-timeout-ms") {
            poll_ms = number("--poll-timeout-ms", 0, 600000);
        } else if (arg == "--control-port") {
            control_port = number("--control-port", 0, 65535);
        } else if (arg == "--run-timeout-s") {
            run_timeout_s = number("--run-timeout-s", 1, 86400);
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
    // must have them blocked (and SIGCHLD too when a program runs beside).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (!program.empty()) {
        sigaddset(&stop_signals, SIGCHLD);
    }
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
    if (tell_lifetime) {
        sim.SetTellNonceLifetime(true);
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
    korb::sim::SimControl control(&sim);
    if (control_port >= 0 &&
        !control.Start(sim.address(), static_cast<int>(control_port), &error)) {
        std::fprintf(stderr, "korb-recorder-sim: %s\n", error.c_str());
        return 1;
    }
    if (!program.empty()) {
        std::vector<std::string> env = {"KORB_SIM_ADDRESS=" + sim.address(),
                                        "KORB_SIM_PORT=" + std::to_string(sim.port())};
        if (control_port >= 0) {
            env.push_back("KORB_SIM_CONTROL_PORT=" + std::to_string(control.port()));
        }
        const int status = RunBeside(program, env, run_timeout_s, stop_signals);
        control.Stop();
        sim.Stop();
        return status;
    }
    const bool v6 = sim.address().find(':') != std::string::npos;
    std::printf(v6 ? "listening on [%s]:%d\n" : "listening on %s:%d\n", sim.address().c_str(),
                sim.port());
    if (control_port >= 0) {
        std::printf(v6 ? "control on [%s]:%d\n" : "control on %s:%d\n", sim.address().c_str(),
                    control.port());
    }
    std::fflush(stdout);

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    control.Stop();
    sim.Stop();
    std::fprintf(stderr, "korb-recorder-sim: stopped on signal %d\n", signal_number);
    return 0;
}
