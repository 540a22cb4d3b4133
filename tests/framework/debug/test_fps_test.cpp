// The developer overlay: font size, frame rate and its colour, pages and buttons through the GUI
// command list, the error capture (threads included) and its log file, and a frame drawn by the
// SDL backend off screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/debug/test_fps.h"
#include "platform/engine/application.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/gui.h"
#include "platform/engine/input.h"
#include "platform/engine/log/log.h"
#include "platform/engine/quality_settings.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/texture.h"
#include "platform/lua/state.h"
#include "support/engine_fixture.h"

using TamloFramework::Test::TestFps;
using engine::Gui;
using engine::GuiCommand;

namespace {

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests attach the overlay, step the engine and read the GUI commands that the frame left behind.
// The error lists, quality level and console setting are static and outlive a test, so they are
// reset on both sides of it.
class TestFpsTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        TestFps::resetForTests();
        engine::QualitySettings::resetToDefaults();
        engine::Log::setConsoleOutput(false);
        engine::Screen::setSize(1920, 1080);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        // Resetting after the engine's teardown also drops whatever was captured while the scene
        // went down.
        TestFps::resetForTests();
        engine::QualitySettings::resetToDefaults();
        engine::Log::setConsoleOutput(true);
    }
    TestFps* overlay() { return make("Debug")->addComponent<TestFps>(); }
    std::filesystem::path logFile() const { return dataDir() / "OutputLog.txt"; }

    // Returns the first exact match or null. The pointer refers into the current command list, so
    // look the command up again after a step.
    const GuiCommand* find(std::string_view text, GuiCommand::Kind kind) const {
        for (const GuiCommand& c : Gui::commands())
            if (c.kind == kind && c.text == text) return &c;
        return nullptr;
    }
    bool hasLabelStartingWith(std::string_view prefix) const {
        // Matching at position 0 only lets a test check a label whose value differs between
        // machines.
        for (const GuiCommand& c : Gui::commands())
            if (c.kind == GuiCommand::Kind::Label && c.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Presses and releases the pointer on last frame's button, then runs the frame that sees it.
    bool click(std::string_view text) {
        const GuiCommand* b = find(text, GuiCommand::Kind::Button);
        if (!b) return false;
        // GUI rectangles count y from the top and the pointer from the bottom. On a 1080 high
        // screen, the button at 144, 148 sized 240 by 96 has its centre at 264, 196, which becomes
        // pointer 264, 884.
        const engine::Vector2 p{b->rect.x + b->rect.width / 2,
                                static_cast<float>(engine::Screen::height()) - (b->rect.y + b->rect.height / 2)};
        // Both events go into the same frame, so one step completes the click. Tests step once
        // more before looking at the page it opened.
        engine::Input::queueEvent({engine::PointerEvent::Type::Down, 0, p});
        engine::Input::queueEvent({engine::PointerEvent::Type::Up, 0, p});
        step();
        return true;
    }
    void logError(const std::string& text, const std::string& trace) {
        engine::Log::write(engine::LogLevel::Error, engine::LogType::Error, text, trace);
    }
};

TEST_F(TestFpsTest, FontSizeFollowsTheLongerScreenSide) {
    // The expected sizes fit the longer side divided by 40, kept between 30 and 80: 1240 gives 31,
    // 800 would give 20 and becomes 30, 4000 would give 100 and becomes 80. An empty screen gets
    // the lower bound.
    const struct {
        int w, h, size;
    } cases[] = {{1920, 1080, 48}, {800, 480, 30}, {4000, 3000, 80}, {1200, 800, 30}, {800, 1240, 31}, {0, 0, 30}};
    for (const auto& c : cases) EXPECT_EQ(TestFps::fontSizeFor(c.w, c.h), c.size) << c.w << "x" << c.h;

    std::vector<std::string> lines;
    // Subscribed before the overlay exists, because it logs its font size and output path while
    // being attached.
    uint64_t id = engine::Log::subscribe([&](const engine::LogRecord& r) { lines.emplace_back(r.text); });
    TestFps* t = overlay();
    engine::Log::unsubscribe(id);
    EXPECT_EQ(t->fontSize(), 48);
    EXPECT_EQ(t->testType(), 5);
    EXPECT_TRUE(t->closed());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "..................... _fontSize : 48"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "outPath:" + logFile().string()), lines.end());
    step();
    const GuiCommand* plus = find(" + ", GuiCommand::Kind::Button);
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->fontSize, 48);
    // The button scales with the font: three sizes wide and two high, 3 * 48 = 144 and 2 * 48 =
    // 96.
    EXPECT_EQ(plus->rect.width, 144);
    EXPECT_EQ(plus->rect.height, 96);
}

TEST_F(TestFpsTest, CapturesErrorsAndExceptionsWithATraceOnly) {
    overlay();
    logError("boom", "at main\n");
    engine::Log::exception("raised", "in script\n");
    engine::Log::warning("only a warning");
    logError("no trace", "");
    engine::Log::write(engine::LogLevel::Info, engine::LogType::Log, "plain", "with trace");
    // An entry is the text, the marker line and the trace. An error without a trace is dropped,
    // and so is a plain message that has one.
    EXPECT_EQ(TestFps::errorList(), (std::vector<std::string>{"boom>>>>\nat main\n", "raised>>>>\nin script\n"}));
    // No frame has run yet, so nothing has been moved to the file and both lists are still equal.
    EXPECT_EQ(TestFps::pendingLogList(), TestFps::errorList());
}

TEST_F(TestFpsTest, FrameRateWithTwoDecimalsInMagentaOrWhite) {
    const struct {
        double dt;
        int frames;
        const char* text;
        engine::Color color;
    } cases[] = {{0.05, 21, "20.00", {1, 0, 1, 1}}, {0.02, 51, "50.00", engine::Color::white()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestFps* t = overlay();
        stepFrames(c.frames, c.dt);
        const GuiCommand* label = find(c.text, GuiCommand::Kind::Label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->color, c.color);
        EXPECT_EQ(find(" + ", GuiCommand::Kind::Button)->color, c.color);
        // The first overlay must be gone before the next case, or find could return its commands.
        // The destroy is followed by a step so that it takes effect.
        eng().destroy(t->sceneObject());
        step();
    }
}

TEST_F(TestFpsTest, ExpandsCyclesPagesAndCollapses) {
    TestFps* t = overlay();
    step();
    EXPECT_EQ(find("testType", GuiCommand::Kind::Button), nullptr) << "collapsed";
    ASSERT_TRUE(click(" + "));
    EXPECT_FALSE(t->closed());
    step();
    const GuiCommand* tt = find("testType", GuiCommand::Kind::Button);
    ASSERT_NE(tt, nullptr);
    EXPECT_EQ(tt->rect, (engine::Rect{144, 148, 240, 96}));

    // Page 5 is empty and wraps to 0.
    ASSERT_TRUE(click("testType"));
    // The click changes the page number within its own frame, but the new page's commands are read
    // only after the following step.
    EXPECT_EQ(t->testType(), 0);
    step();
    EXPECT_NE(find("Memory Information", GuiCommand::Kind::Label), nullptr);
    for (const char* l : {"Total：", "Allocated：", "Unused：", "Lua Heap：", "Lua Used："}) EXPECT_TRUE(hasLabelStartingWith(l)) << l;
    for (const char* b : {"Unload Unused", "ClearMemory GC", "ResLog", "CleanByScene"})
        EXPECT_NE(find(b, GuiCommand::Kind::Button), nullptr) << b;

    ASSERT_TRUE(click("testType"));
    step();
    EXPECT_NE(find("System Information", GuiCommand::Kind::Label), nullptr);
    for (const char* l : {"操作系统：", "系统内存：", "处理器：", "处理器数量：", "处理器频率：", "显卡：", "显卡类型：", "显存：",
                          "设备模式：", "设备名称：", "设备类型：", "设备标识："})
        EXPECT_TRUE(hasLabelStartingWith(l)) << l;
    bool scrolled = false;
    for (const GuiCommand& c : Gui::commands()) scrolled |= c.kind == GuiCommand::Kind::ScrollViewBegin;
    EXPECT_TRUE(scrolled);

    ASSERT_TRUE(click("testType"));
    step();
    std::vector<std::string> lines;
    // Subscribed only around the click, so the line found must come from the button.
    uint64_t id = engine::Log::subscribe([&](const engine::LogRecord& r) { lines.emplace_back(r.text); });
    ASSERT_TRUE(click("lod 1"));
    engine::Log::unsubscribe(id);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "todo lod 1"), lines.end());

    ASSERT_TRUE(click("testType"));
    step();
    EXPECT_NE(find("Quality Information", GuiCommand::Kind::Label), nullptr);
    EXPECT_NE(find("分辨率：1920x1080", GuiCommand::Kind::Label), nullptr);
    EXPECT_NE(find("图形质量：High", GuiCommand::Kind::Label), nullptr);
    ASSERT_TRUE(click("帧率15"));
    EXPECT_EQ(engine::Application::targetFrameRate(), 15);
    // More clicks than are needed to reach the top, to show that the level stops at Ultra instead
    // of wrapping. The seven clicks down do the same for the lowest level.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(click("提升一级图形质量"));
    step();
    EXPECT_NE(find("图形质量：Ultra [最高]", GuiCommand::Kind::Label), nullptr);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(click("降低一级图形质量"));
    step();
    EXPECT_NE(find("图形质量：Very Low [最低]", GuiCommand::Kind::Label), nullptr);

    ASSERT_TRUE(click("testType"));
    // The name is set after the page was opened and still appears, because the label is built anew
    // with the frame.
    engine::Application::setProductName("Hex Realms");
    step();
    EXPECT_NE(find("Environment Information", GuiCommand::Kind::Label), nullptr);
    EXPECT_NE(find("项目名称：Hex Realms", GuiCommand::Kind::Label), nullptr);
    for (const char* l : {"项目ID：", "项目版本：", "公司名称："}) EXPECT_TRUE(hasLabelStartingWith(l)) << l;
    ASSERT_TRUE(click("退出程序"));
    // Quitting is only a request flag here, so the test can go on stepping.
    EXPECT_TRUE(engine::Application::isQuitRequested());

    ASSERT_TRUE(click("testType"));
    // The sixth page click completes the round: 5, 0, 1, 2, 3, 4 and back to 5.
    EXPECT_EQ(t->testType(), 5);
    ASSERT_TRUE(click(" - "));
    EXPECT_TRUE(t->closed());
    step();
    EXPECT_EQ(find("testType", GuiCommand::Kind::Button), nullptr);
}

TEST_F(TestFpsTest, ScriptErrorReachesTheFileAndAWarningAddsNothing) {
    std::filesystem::create_directories(dataDir());
    // The temporary stream closes at the end of the statement, so the old file is complete and no
    // longer open when the overlay starts.
    std::ofstream(logFile()) << "left from the last run\n";
    overlay();
    EXPECT_FALSE(std::filesystem::exists(logFile())) << "an old file goes when the run starts";
    lua::State L;
    // Indexing nil makes the chunk fail, and the Lua side reports it to the log with a trace,
    // which the capture requires.
    EXPECT_FALSE(L.doString("local t = nil; return t.field", "broken"));
    // Captured errors wait in the pending list until a frame writes them out.
    step();
    const std::string written = readFile(logFile());
    EXPECT_NE(written.find("attempt to index"), std::string::npos) << written;
    EXPECT_NE(written.find(">>>>\n"), std::string::npos);
    EXPECT_TRUE(TestFps::pendingLogList().empty());
    engine::Log::warning("just a warning");
    step();
    // The warning was not captured, so the frame after it leaves the file byte for byte the same.
    EXPECT_EQ(readFile(logFile()), written);
}

TEST_F(TestFpsTest, FailedWritesKeepTheEntriesCappedUntilTheFileCanBeWritten) {
    overlay();
    std::filesystem::create_directories(logFile());  // a folder where the file should be
    // The entries run from e0 to e1049, so with room for 1000 the oldest fifty, e0 to e49, are
    // dropped.
    for (size_t i = 0; i < TestFps::kMaxPendingLines + 50; ++i) logError("e" + std::to_string(i), "t\n");
    step();
    const auto pending = TestFps::pendingLogList();
    ASSERT_EQ(pending.size(), TestFps::kMaxPendingLines);
    EXPECT_EQ(pending.back(), "e1049>>>>\nt\n") << "the newest are kept";
    // The folder is empty, so a plain remove is enough, and the next frame can create the file and
    // retry the kept entries.
    std::filesystem::remove(logFile());
    step();
    EXPECT_TRUE(TestFps::pendingLogList().empty());
    const std::string written = readFile(logFile());
    // The closing mark ends the number, so e490 to e499 cannot match.
    EXPECT_EQ(written.find("e49>"), std::string::npos);
    // In the file each entry is followed by one more line end, which leaves a blank line after the
    // trace.
    EXPECT_NE(written.find("e50>>>>\nt\n\n"), std::string::npos);
}

TEST_F(TestFpsTest, ErrorViewShowsTheLastHundredAndClears) {
    overlay();
    // The semicolon ends the number, so e2 cannot be mistaken for e20. Of 120 errors the last 100
    // remain, e20 to e119.
    for (int i = 0; i < 120; ++i) logError("e" + std::to_string(i) + ";", "t\n");
    step();
    const auto shown = TestFps::errorList();
    ASSERT_EQ(shown.size(), TestFps::kMaxShownErrors);
    EXPECT_EQ(shown.front(), "e20;>>>>\nt\n");
    const GuiCommand* clear = nullptr;
    const GuiCommand* area = nullptr;
    for (const GuiCommand& c : Gui::commands()) {
        if (c.kind == GuiCommand::Kind::Button && c.text == " Clear Log ") clear = &c;
        if (c.kind == GuiCommand::Kind::TextArea) area = &c;
    }
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->rect.width, 200);
    EXPECT_EQ(clear->rect.height, 60);
    ASSERT_NE(area, nullptr);
    // The view joins entries without the blank line that the file has, as each trace already ends
    // its own line.
    EXPECT_EQ(area->text.rfind("e20;>>>>\nt\ne21;", 0), 0u);
    EXPECT_EQ(area->fontSize, 36);
    EXPECT_EQ(area->color, (engine::Color{1, 1, 0, 1}));
    // The text may use the screen height less 500 pixels, here 580.
    EXPECT_LE(area->rect.height, 1080 - 500);
    EXPECT_LE(area->rect.width, 1920);

    ASSERT_TRUE(click(" Clear Log "));
    step();
    EXPECT_TRUE(TestFps::errorList().empty());
    EXPECT_EQ(find(" Clear Log ", GuiCommand::Kind::Button), nullptr);
}

TEST_F(TestFpsTest, ErrorViewHasNoTextBelowFiveHundredPixels) {
    // With a height of 480 the text would have 480 - 500 = -20 pixels, so only the clear button is
    // drawn.
    engine::Screen::setSize(800, 480);
    overlay();
    logError("boom", "t\n");
    step();
    EXPECT_NE(find(" Clear Log ", GuiCommand::Kind::Button), nullptr);
    for (const GuiCommand& c : Gui::commands()) EXPECT_NE(c.kind, GuiCommand::Kind::TextArea);
}

TEST_F(TestFpsTest, OneCaptureForTheProcessRemovedWithTheLastOverlay) {
    TestFps* a = overlay();
    TestFps* b = overlay();
    logError("once", "t\n");
    // Two overlays share one capture; with one each, this error would be listed twice.
    EXPECT_EQ(TestFps::errorList().size(), 1u);
    eng().destroy(a->sceneObject());
    step();
    logError("still", "t\n");
    // The capture must survive the first overlay, since b still needs it.
    EXPECT_EQ(TestFps::errorList().size(), 2u);
    eng().destroy(b->sceneObject());
    step();
    logError("nobody", "t\n");
    // Removing the last overlay stops the capture but keeps the errors already listed.
    EXPECT_EQ(TestFps::errorList().size(), 2u);
}

TEST_F(TestFpsTest, ErrorsFromOtherThreadsAreAllCaptured) {
    overlay();
    // The 800 entries stay below the pending limit of 1000, so none may be dropped even if all
    // arrive before the first write.
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                engine::Log::write(engine::LogLevel::Error, engine::LogType::Error,
                                   "net" + std::to_string(t) + "-" + std::to_string(i), "thread\n");
        });
    // These frames write the file while the threads may still be adding entries, so an entry lost
    // or written twice between the two would change the total.
    for (int i = 0; i < 20; ++i) step();
    for (auto& th : threads) th.join();
    // After the join no thread can add more, so this frame writes whatever is left.
    step();
    const std::string written = readFile(logFile());
    size_t entries = 0;
    for (size_t at = written.find(">>>>\n"); at != std::string::npos; at = written.find(">>>>\n", at + 1)) ++entries;
    EXPECT_EQ(entries, static_cast<size_t>(kThreads * kEach));
}

TEST_F(TestFpsTest, ContentAttachesItByTypeName) {
    TamloFramework::Test::registerDebugComponentTypes();
    // Registering a second time must do no harm, since more than one caller may do it.
    TamloFramework::Test::registerDebugComponentTypes();
    std::string error;
    auto tmpl = engine::SceneTemplate::parse("Debug", R"({"name": "Debug", "components": [{"type": "TestFps"}]})",
                                             [](const std::string&) { return nullptr; }, error);
    ASSERT_TRUE(tmpl) << error;
    engine::SceneObject* go = engine::buildTemplateNode(tmpl->root(), nullptr);
    ASSERT_NE(go, nullptr);
    ASSERT_NE(go->getComponent<TestFps>(), nullptr);
    // No frame was stepped, so the size shows that the component was initialised while the tree
    // was built.
    EXPECT_EQ(go->getComponent<TestFps>()->fontSize(), 48) << "woken with the tree";
}

// The SDL backend draws the overlay off screen: the frame rate in magenta, the errors in yellow.
TEST_F(TestFpsTest, DrawnOffScreen) {
    // The screen matches the backend's size, and 720 leaves 720 - 500 = 220 pixels of height for
    // the error text.
    engine::Screen::setSize(640, 720);
    std::string error;
    auto backend = engine::sdl::SdlRenderBackend::create({640, 720, false, "test"}, error);
    if (!backend) GTEST_SKIP() << "no SDL video: " << error;
    eng().setRenderBackend(std::move(backend));
    overlay();
    logError("something failed", "at frame\n");
    stepFrames(5, 0.25);  // 4 fps: magenta
    auto shot = eng().captureScreen();
    ASSERT_NE(shot, nullptr);
    int magenta = 0, yellow = 0;
    for (int y = 0; y < shot->height(); ++y)
        for (int x = 0; x < shot->width(); ++x) {
            engine::Color c = shot->getPixel(x, y);
            // Wide thresholds accept pixels that smoothing has blended slightly with the
            // background.
            if (c.r > 0.8f && c.g < 0.2f && c.b > 0.8f) ++magenta;
            if (c.r > 0.8f && c.g > 0.8f && c.b < 0.2f) ++yellow;
        }
    EXPECT_GT(magenta, 20) << "the frame rate text";
    EXPECT_GT(yellow, 20) << "the error text";
    std::string saveError;
    // The backend now belongs to the engine, so it is fetched back from there and cast to reach
    // savePng.
    auto* sdl = dynamic_cast<engine::sdl::SdlRenderBackend*>(&eng().renderBackend());
    ASSERT_NE(sdl, nullptr);
    EXPECT_TRUE(sdl->savePng((dataDir() / "overlay.png").string(), saveError)) << saveError;
}

}  // namespace
