// The developer overlay: frame rate, the errors of this run (on screen and in a log file) and pages
// of memory, system, quality and environment facts with a few buttons. Content attaches it to a
// scene object by its type name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/mono_base.h"
#include "platform/engine/math.h"

namespace TamloFramework::Test {

class TestFps : public TamloBase::MonoBase {
public:
    static constexpr std::string_view kTypeName = "TestFps";
    // The on-screen list keeps this many entries; the file keeps them all.
    static constexpr size_t kMaxShownErrors = 100;
    // Entries waiting for the file while writes fail are capped to the newest ones.
    static constexpr size_t kMaxPendingLines = 1000;
    static constexpr int kPageCount = 6;

    TestFps();
    ~TestFps() override;

    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<TestFps>(); }
    std::string_view typeName() const override { return kTypeName; }

    void onAwake() override;
    void onDestroy() override;
    // Frame rate, then the pending lines go to the file.
    void update() override;
    // The interface pass: the overlay's controls, after every update of the frame.
    void lateUpdate() override;

    // max(width, height) / 40, at most 80, and 30 when that comes to 30 or less.
    static int fontSizeFor(int width, int height);
    // What the log capture keeps of a record: message + ">>>>\n" + stack trace.
    static std::string entryFor(std::string_view message, std::string_view stackTrace);

    // Copies of the class-wide lists (they are filled from any thread).
    static std::vector<std::string> errorList();
    static std::vector<std::string> pendingLogList();
    static std::string outPath();
    // Forgets the process-wide state (the file path is chosen again by the next overlay).
    static void resetForTests();

    int fontSize() const { return _fontSize; }
    float currentFps() const { return fps; }
    bool closed() const { return _close; }
    int testType() const { return _testType; }
    engine::Color fpsColor() const;

    int32_t _fontSize = 30;
    int32_t frame_counter = 0;
    float delta_time = 0;
    float fps = 0;
    bool _close = true;
    engine::Vector2 _scrollSystemView;
    int32_t _testType = 0;
    std::vector<engine::ObjectRef<engine::SceneObject>> testLod0Goes;

private:
    void drawErrorView();
    void drawPage();
    void memoryPage();
    void systemPage();
    void qualityPage();
    void environmentPage();
    void flushLogFile();
    bool capturing_ = false;  // this overlay holds the process-wide capture
    uint64_t peakScriptKb_ = 0;
};

// Registers TestFps by its type name so templates and scenes can carry it. Safe to call again.
void registerDebugComponentTypes();

}  // namespace TamloFramework::Test
