// Fixture for core tests: a fresh engine plus the core's process-wide state put back to its start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"
#include "platform/ui/tweens.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_root.h"
#include "platform/ui/ui_stage.h"
#include "support/engine_fixture.h"
#include "support/log_capture.h"

namespace tamlo::test {

class CoreFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        resetCore();
        logs_ = std::make_unique<LogCapture>([] { return engine::Time::frameCount(); });
    }

    void TearDown() override {
        logs_.reset();
        EngineFixture::TearDown();
        resetCore();
    }

    static void resetCore() {
        TamloFramework::Define::AppConst::ClearRuntimeInfo();
        TamloFramework::Define::AppConst::IsReview = false;
        TamloFramework::CoreHooks::clear();
        ui::Tweens::killAll();
        ui::UIConfig::resetToDefaults();
        ui::UIContentScaler::resetToDefaults();
        ui::UIRoot::resetToDefaults();
        ui::UIStage::resetToDefaults();
    }

    // Frame in which the first log line containing `part` was written; -1 when none.
    long long frameOf(const std::string& part) const { return logs_->frameOf(part); }
    int countOf(const std::string& part) const { return logs_->count(part); }
    // Index of the first line containing `part`, to compare orders; -1 when none.
    long long indexOf(const std::string& part) const { return logs_->indexOf(part); }

private:
    std::unique_ptr<LogCapture> logs_;
};

}  // namespace tamlo::test
