// The Windows back end of module names and paths.
#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"

namespace korb {
namespace {

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('\\') + 1);
}

TEST(ModuleNamesWin, StayAsTheyAreAndPathsCutAtBackslashes) {
    for (const char* name : {"DrexaRTSP_Client.dll", "KORB.DLL", "KORB.so", ""}) {
        EXPECT_EQ(name, MapModuleName(name));
    }
    const std::string module = "C:\\Host\\Plugins\\KORB.dll";
    EXPECT_EQ("C:\\Host", CutAtLastSeparator(CutAtLastSeparator(module)));
    EXPECT_EQ("KORB.dll", CutAtLastSeparator("KORB.dll"));
    EXPECT_EQ('\\', kPathSeparator);
}

TEST(ModulePathsWin, TheExecutableAndTheModulesLoadedByName) {
    const std::string exe = HostExecutablePath();
    ASSERT_GT(exe.size(), 3u);
    EXPECT_EQ(":\\", exe.substr(1, 2)) << exe;
    EXPECT_EQ("platform_module_test.exe", FileName(exe));
    EXPECT_EQ(exe, OwnModulePath());
    EXPECT_FALSE(FindLoadedModule("KERNEL32.DLL").empty());  // names without case, as Windows
    EXPECT_EQ("", FindLoadedModule("DX_ONVIF.dll"));
    EXPECT_EQ("", FindLoadedModule(""));
}

TEST(DynamicLibraryWin, LoadsByFullPathAndKnowsItsOwnFile) {
    std::string dll = KORB_TEST_MODULE;
    for (char& c : dll) {
        c = c == '/' ? '\\' : c;
    }
    dll = "Z:" + dll;
    EXPECT_EQ("", FindLoadedModule("KORB_TestModule.dll"));
    std::string error = "old";
    std::unique_ptr<DynamicLibrary> lib = DynamicLibrary::Load(dll, &error);
    ASSERT_NE(nullptr, lib) << error;
    EXPECT_EQ("", error);
    using OwnPathFn = const char* (*)();
    auto own_path = reinterpret_cast<OwnPathFn>(lib->Symbol("KorbTestModuleOwnPath"));
    ASSERT_NE(nullptr, own_path);
    EXPECT_EQ("KORB_TestModule.dll", FileName(own_path()));
    EXPECT_EQ(own_path(), FindLoadedModule("KORB_TestModule.dll"));
    EXPECT_EQ(nullptr, lib->Symbol("NoSuchExport"));
    lib.reset();
    EXPECT_EQ("", FindLoadedModule("KORB_TestModule.dll"));
}

TEST(DynamicLibraryWin, AMissingLibraryIsTheSystemsMessageNotADialog) {
    std::string error;
    EXPECT_EQ(nullptr,
              DynamicLibrary::Load("C:\\nonexistent\\DrexaCodecLib\\DrexaRTSP_Client.dll", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find("error 126")) << "no system text: " << error;
}

}  // namespace
}  // namespace korb
