#pragma once
// The staged module of this preset, loaded with its debug output on and
// standard error captured from before the load until after the unload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin_module.h"
#include "stderr_capture.h"

namespace korb::e2e {

class StagedModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = std::make_unique<host::StderrCapture>();
        ASSERT_TRUE(capture_->ok());
        std::string error;
        module_ = host::PluginModule::Load(Path(), &error, host::LoadOptions{true});
        ASSERT_NE(module_, nullptr) << error;
    }
    void TearDown() override {
        module_.reset();
        if (capture_) {
            capture_->Stop();
        }
    }

    static std::string Path() { return host::StagedPluginPath(KORB_STAGE_DIR); }
    const host::PluginExports& exports() const { return module_->exports(); }

    std::unique_ptr<host::StderrCapture> capture_;
    std::unique_ptr<host::PluginModule> module_;
};

}  // namespace korb::e2e
