// Test fixture: a fresh engine per test, stepped frame by frame with exact time, and a private data folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/engine/application.h"
#include "platform/engine/clipboard.h"
#include "platform/engine/engine.h"
#include "platform/engine/layers.h"
#include "platform/engine/screen.h"
#include "platform/engine/settings.h"
#include "platform/engine/system_info.h"
#include "platform/engine/time.h"

namespace tamlo::test {

// Gives each test a newly reset engine, default platform services and its own data path, then
// clears them again afterwards. Time moves only when a test calls step() or stepFrames(), so
// results don't depend on the wall clock. Derived fixtures that override SetUp or TearDown must
// call these versions too.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::reset();
        resetServices();
        // The process id separates test programs running in parallel, and the counter separates
        // tests within one process.
        static int counter = 0;
        dataDir_ = std::filesystem::temp_directory_path() /
                   ("tamlo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(dataDir_);
        engine::Application::setPersistentDataPath(dataDir_.string());
        // Reloaded after the path is set, so settings come from this test's folder.
        engine::StoredSettings::reload();
    }

    void TearDown() override {
        engine::Engine::reset();
        engine::StoredSettings::reload();
        resetServices();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(dataDir_, ec);
    }

    static void resetServices() {
        engine::Application::resetToDefaults();
        engine::Screen::resetToDefaults();
        engine::Layers::resetToDefaults();
        engine::SystemInfo::clearOverrides();
        engine::Clipboard::clearBackend();
    }

    engine::Engine& eng() { return engine::Engine::instance(); }

    // One frame of exactly dt seconds (unscaled).
    void step(double dt = 1.0 / 60.0) { eng().step(dt); }
    // With the default dt, 60 frames make about one second.
    void stepFrames(int frames, double dt = 1.0 / 60.0) {
        for (int i = 0; i < frames; ++i) eng().step(dt);
    }

    engine::SceneObject* make(const std::string& name, engine::SceneObject* parent = nullptr) {
        return eng().createSceneObject(name, parent ? parent->transform() : nullptr);
    }

    const std::filesystem::path& dataDir() const { return dataDir_; }

private:
    std::filesystem::path dataDir_;
};

}  // namespace tamlo::test
