#include "platform/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/testing/case_name.h"

namespace korb {
namespace {

struct NameCase {
    const char* windows;
    const char* mapped;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    testing::PrintCaseName(c.windows[0] == '\0' ? "empty" : c.windows, os);
}

class MapModuleNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MapModuleNameTest, ReplacesOnlyADllEnding) {
    EXPECT_EQ(GetParam().mapped, MapModuleName(GetParam().windows));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MapModuleNameTest,
    ::testing::Values(NameCase{"DrexaRTSP_Client.dll", "DrexaRTSP_Client.so"},
                      NameCase{"KORB.DLL", "KORB.so"}, NameCase{"DX_ONVIF.Dll", "DX_ONVIF.so"},
                      NameCase{"/opt/host/DX-KORB.dll", "/opt/host/DX-KORB.so"},
                      NameCase{"KORB.so", "KORB.so"}, NameCase{"KORB.dll.bak", "KORB.dll.bak"},
                      NameCase{"dll", "dll"}, NameCase{"", ""}));

TEST(CutAtLastSeparator, DropsTheLastPartTwiceToTheParentFolder) {
    const std::string module = "/opt/host/plugins/KORB.so";
    EXPECT_EQ("/opt/host/plugins", CutAtLastSeparator(module));
    EXPECT_EQ("/opt/host", CutAtLastSeparator(CutAtLastSeparator(module)));
    EXPECT_EQ("KORB.so", CutAtLastSeparator("KORB.so"));
    EXPECT_EQ("", CutAtLastSeparator("/KORB.so"));
}

std::string RealPath(const std::string& path) {
    char buf[4096];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

TEST(ModulePaths, InATestExecutableTheOwnModuleIsTheExecutable) {
    std::string exe = HostExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ('/', exe[0]);
    EXPECT_EQ("platform_module_test", exe.substr(exe.rfind('/') + 1));
    EXPECT_EQ(RealPath(exe), RealPath(OwnModulePath()));
}

TEST(ModulePaths, FindsLoadedObjectsByTheirWholeFileName) {
    std::string libc = FindLoadedModule("libc.so.6");
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ('/', libc[0]);
    EXPECT_EQ(0, access(libc.c_str(), R_OK));
    EXPECT_EQ("", FindLoadedModule("libc"));       // no prefix match
    EXPECT_EQ("", FindLoadedModule("LIBC.SO.6"));  // file names are exact
    EXPECT_EQ("", FindLoadedModule("DX_ONVIF.dll"));
    EXPECT_EQ("", FindLoadedModule(""));
    // The executable itself is one of the loaded objects.
    EXPECT_EQ(HostExecutablePath(), FindLoadedModule("platform_module_test"));
}

TEST(DynamicLibrary, LoadsAWindowsNameAndFindsItsSymbolsAndOwnPath) {
    std::string so = KORB_TEST_MODULE;
    std::string dll = so.substr(0, so.size() - 3) + ".dll";
    EXPECT_EQ("", FindLoadedModule("KORB_TestModule.dll"));

    std::string error = "old";
    std::unique_ptr<DynamicLibrary> lib = DynamicLibrary::Load(dll, &error);
    ASSERT_NE(nullptr, lib) << error;
    EXPECT_EQ("", error);

    using OwnPathFn = const char* (*)();
    auto own_path = reinterpret_cast<OwnPathFn>(lib->Symbol("KorbTestModuleOwnPath"));
    ASSERT_NE(nullptr, own_path);
    EXPECT_EQ(RealPath(so), RealPath(own_path()));
    EXPECT_EQ(RealPath(so), RealPath(FindLoadedModule("KORB_TestModule.dll")));

    EXPECT_EQ(nullptr, lib->Symbol("NoSuchExport"));
    EXPECT_EQ(nullptr, lib->Symbol(nullptr));
}

TEST(DynamicLibrary, FailureGivesNullAndTheLoadersMessage) {
    std::string error;
    EXPECT_EQ(nullptr,
              DynamicLibrary::Load("/nonexistent/DrexaCodecLib/DrexaRTSP_Client.dll", &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent/DrexaCodecLib/DrexaRTSP_Client.so"))
        << error;
    EXPECT_NE(std::string::npos, error.find("No such file")) << error;

    // A file that is not a library at all.
    EXPECT_EQ(nullptr, DynamicLibrary::Load(KORB_SOURCE_DIR "/src/platform/module.h", &error));
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(nullptr, DynamicLibrary::Load("/nonexistent.dll", nullptr));  // no message wanted
}

}  // namespace
}  // namespace korb
