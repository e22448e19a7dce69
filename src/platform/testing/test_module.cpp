// A small module for the module tests: it holds the platform code, so its own
// path must be its own file, not the executable that loads it.
#include <string>

#include "platform/module.h"

extern "C" __attribute__((visibility("default"))) const char* KorbTestModuleOwnPath() {
    static const std::string path = korb::OwnModulePath();
    return path.c_str();
}
