// A small module for the module tests: it holds the platform code, so its own
// path must be its own file, not the executable that loads it.
#include <string>

#include "platform/module.h"

#ifdef _WIN32
#define KORB_TEST_EXPORT __declspec(dllexport)
#else
#define KORB_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KORB_TEST_EXPORT const char* KorbTestModuleOwnPath() {
    static const std::string path = korb::OwnModulePath();
    return path.c_str();
}
