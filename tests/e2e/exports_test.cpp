#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "e2e/staged_module.h"
#include "plugin_module.h"

namespace korb::e2e {
namespace {

TEST_F(StagedModuleTest, ExportsAnswerAsTheHostExpects) {
    const host::PluginExports& e = exports();
    EXPECT_EQ(reinterpret_cast<void*>(e.DeleteOnvifPtr), reinterpret_cast<void*>(e.ProfileEditDlg));

    EXPECT_EQ(e.CreateOnvifPtr(), nullptr);
    EXPECT_EQ(capture_->Count("[DX-KORB] CreateOnvifPtr"), 1u);
    EXPECT_EQ(e.DeleteOnvifPtr(), 0);
    EXPECT_EQ(e.ProfileEditDlg(), 0);
    e.ReleaseDlgRes();

    int32_t data = 0;
    EXPECT_EQ(e.DURerISetInfo(366, nullptr), -1);
    EXPECT_EQ(e.DURerISetInfo(5, &data), 0);
    EXPECT_EQ(capture_->Count("[DX-KORB] IPCamSetInfo:5 Command incomplete"), 1u);
    EXPECT_EQ(e.ONVIFSetInfo(7, 0, 0, 0, 0), 0);
    EXPECT_EQ(capture_->Count("[DX-KORB] ONVIFSetInfo cmdID = 7"), 1u);
    EXPECT_EQ(e.DURerIDisconnect(12), 0);
    EXPECT_EQ(capture_->Count("[DX-KORB] DURerIDisconnect: 12"), 1u);
}

// Only the eight names are visible, undecorated (no @N on i386).
TEST(ModuleSymbolsTest, OnlyTheEightExportsAreVisible) {
    const std::string command =
        std::string(KORB_NM) + " -D --defined-only " + host::StagedPluginPath(KORB_STAGE_DIR);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) {
        output.append(buffer, n);
    }
    ASSERT_EQ(pclose(pipe), 0) << command;

    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            names.insert(name);
        }
    }
    const std::set<std::string> expected(std::begin(host::kExportNames),
                                         std::end(host::kExportNames));
    EXPECT_EQ(names, expected) << output;
}

}  // namespace
}  // namespace korb::e2e
