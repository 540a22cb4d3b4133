// Fixture for core tests: a fresh engine plus the core's process-wide state put back to its start.
#pragma once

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

namespace tamlo::test {

class CoreFixture : public EngineFixture {
protected:
    struct Line {
        uint64_t frame;
        std::string text;
    };

    void SetUp() override {
        EngineFixture::SetUp();
        resetCore();
        logId_ = engine::Log::subscribe([this](const engine::LogRecord& r) {
            lines_.push_back({engine::Time::frameCount(), std::string(r.text)});
        });
    }

    void TearDown() override {
        engine::Log::unsubscribe(logId_);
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
    long long frameOf(const std::string& part) const {
        for (const auto& l : lines_)
            if (l.text.find(part) != std::string::npos) return static_cast<long long>(l.frame);
        return -1;
    }
    int countOf(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines_) n += l.text.find(part) != std::string::npos;
        return n;
    }
    // Index of the first line containing `part`, to compare orders; -1 when none.
    long long indexOf(const std::string& part) const {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].text.find(part) != std::string::npos) return static_cast<long long>(i);
        return -1;
    }

    std::vector<Line> lines_;

private:
    uint64_t logId_ = 0;
};

}  // namespace tamlo::test
