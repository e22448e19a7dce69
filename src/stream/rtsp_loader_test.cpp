#include "stream/rtsp_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/module.h"
#include "platform/testing/capturing_sink.h"

namespace korb {
namespace {

using ::testing::ElementsAre;

namespace fs = std::filesystem;

class RtspLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                (std::string("korb_loader_") + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "DrexaCodecLib");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string LibraryPath() const {
        return (root_ / "DrexaCodecLib" / "DrexaRTSP_Client.so").string();
    }
    void Install(const char* module) { fs::copy_file(module, LibraryPath()); }

    testing::CapturingSink sink_;
    fs::path root_;
};

TEST(GetOwnFolderTest, WithoutPluginModuleTheExecutableStandsIn) {
    // None of the plug-in's module names is loaded in a test executable.
    fs::path exe = fs::canonical("/proc/self/exe");
    EXPECT_EQ(GetOwnFolder(), exe.parent_path().parent_path().string());
}

TEST(GetRTSPLoaderTest, OneProcessWideInstance) {
    IRTSP_Loader* loader = GetRTSPLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader, GetRTSPLoader());
    // There is no library beside a test executable.
    EXPECT_EQ(loader->Create(), nullptr);
}

TEST_F(RtspLoaderTest, FolderWithoutLibraryFails) {
    RTSP_Loader loader(root_.string());
    EXPECT_FALSE(loader.IsLoaded());
    ASSERT_GE(sink_.Entries().size(), 3u);
    EXPECT_EQ(sink_.Entries()[0], "[DX-KORB] RTSP_Loader is loading\n");
    EXPECT_EQ(sink_.Entries()[1],
              "[DX-KORB] OnvifMainInterface load rtsp dir: " + LibraryPath() + "\n");
    EXPECT_EQ(sink_.Entries()[2], "[DX-KORB] OnvifMainInterface load rtsp dll failed\n");
    // Every camera gets a null object, and handing null back does nothing.
    EXPECT_EQ(loader.Create(), nullptr);
    EXPECT_EQ(loader.Create(), nullptr);
    loader.Release(nullptr);
}

TEST_F(RtspLoaderTest, LoadsCreatesAndReleases) {
    Install(FAKE_RTSP_LIBRARY);
    RTSP_Loader loader(root_.string());
    ASSERT_TRUE(loader.IsLoaded());
    EXPECT_THAT(sink_.Entries(),
                ElementsAre("[DX-KORB] RTSP_Loader is loading\n",
                            "[DX-KORB] OnvifMainInterface load rtsp dir: " + LibraryPath() + "\n",
                            "[DX-KORB] OnvifMainInterface load rtsp dll sucess\n"));
    // Loaded once: a second Load does not load again.
    sink_.Clear();
    EXPECT_TRUE(loader.Load());
    EXPECT_TRUE(sink_.Entries().empty());

    // The same module, opened again to read its count of live objects.
    std::string error;
    std::unique_ptr<DynamicLibrary> probe = DynamicLibrary::Load(LibraryPath(), &error);
    ASSERT_NE(probe, nullptr) << error;
    auto live = reinterpret_cast<int (*)()>(probe->Symbol("FakeRtspLiveObjects"));
    ASSERT_NE(live, nullptr);

    IRTSP_Client* a = loader.Create();
    IRTSP_Client* b = loader.Create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    uint32_t address = 0;
    EXPECT_TRUE(a->Control(kRtspControlLocalAddress, &address));
    EXPECT_EQ(address, 0x0100007Fu);
    EXPECT_EQ(live(), 2);
    loader.Release(a);
    EXPECT_EQ(live(), 1);
    loader.Release(nullptr);
    loader.Release(b);
    EXPECT_EQ(live(), 0);

    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.Create(), nullptr);
}

TEST_F(RtspLoaderTest, LibraryWithoutCreateStillLoads) {
    Install(FAKE_RTSP_LIBRARY_NO_CREATE);
    RTSP_Loader loader(root_.string());
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_EQ(sink_.Entries().back(), "[DX-KORB] OnvifMainInterface load rtsp dll sucess\n");
    EXPECT_EQ(loader.Create(), nullptr);
}

// The library the build stages beside the plug-in's folder.
TEST_F(RtspLoaderTest, LoadsTheStagedLibrary) {
    RTSP_Loader loader(KORB_STAGE_DIR);
    ASSERT_TRUE(loader.IsLoaded());
    const std::string staged =
        (fs::path(KORB_STAGE_DIR) / "DrexaCodecLib" / "DrexaRTSP_Client.so").string();
    EXPECT_THAT(
        sink_.Entries(),
        ::testing::Contains("[DX-KORB] OnvifMainInterface load rtsp dir: " + staged + "\n"));
    IRTSP_Client* client = loader.Create();
    ASSERT_NE(client, nullptr);
    uint8_t one = 1;
    EXPECT_TRUE(client->Control(kRtspControlOption11, &one));
    loader.Release(client);
}

}  // namespace
}  // namespace korb
