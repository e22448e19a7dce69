// A process for the platform tests of what is fixed at process start.
//   platform_probe debug   writes two debug entries through the default sink
//   platform_probe tick    prints the tick, then once more for every line read
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "debug") == 0) {
        korb::DebugPrint(L"[probe] %S=%d", "caf\xc3\xa9", 7);
        korb::DebugPrint(L"[probe] ends with its own break\n");
        return 0;
    }
    if (std::strcmp(argv[1], "tick") == 0) {
        std::printf("%" PRIu64 "\n", korb::GetTickCount64());
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            std::printf("%" PRIu64 "\n", korb::GetTickCount64());
            std::fflush(stdout);
        }
        return 0;
    }
    return 2;
}
