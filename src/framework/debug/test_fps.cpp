/*
 * Draws a debug overlay with the frame rate, switchable information pages and the latest errors,
 * and copies captured errors to a log file. A single log subscription serves all overlays: it
 * fills two shared lists, one for the screen and one for the file. onAwake joins the shared state
 * and onDestroy leaves it, the last overlay ending the subscription. In between, update measures
 * the frame rate and writes waiting lines, and lateUpdate draws. Shared data is copied or swapped
 * out under the mutex, so that drawing and file access happen without it.
 */
#include "framework/debug/test_fps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "framework/core/core_hooks.h"
#include "framework/core/util.h"
#include "platform/engine/application.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/component.h"
#include "platform/engine/gui.h"
#include "platform/engine/log/log.h"
#include "platform/engine/quality_settings.h"
#include "platform/engine/screen.h"
#include "platform/engine/system_info.h"
#include "platform/engine/time.h"
#include "platform/lua/state.h"

namespace TamloFramework::Test {

using engine::Gui;

namespace {

constexpr engine::Color kMagenta{1, 0, 1, 1};
constexpr engine::Color kYellow{1, 1, 0, 1};
// Error text has this fixed size, unlike the rest of the overlay, whose font follows the screen.
constexpr int kErrorFontSize = 36;

// The class-wide lists are filled by the log capture on whatever thread logs (the network thread
// too), so everything here goes under one lock.
struct Shared {
    // Code holding this mutex must not call the logger: capture takes the two locks in the order
    // logger, then mutex, and the reverse order could deadlock.
    std::mutex mutex;
    std::deque<std::string> mErrorList;  // newest last, at most kMaxShownErrors
    std::deque<std::string> mLogList;    // waiting for the file
    std::string mOutPath;
    // Stays true once the path is set, so later overlays neither choose again nor delete the file.
    bool pathChosen = false;
    // 0 means that no capture is subscribed.
    uint64_t subscription = 0;
    // Number of live overlays; the capture is dropped when it returns to 0.
    int overlays = 0;
};

Shared& shared() {
    // A local static is built on first use, and C++ makes that first use safe across threads.
    static Shared s;
    return s;
}

// Runs under the logger's lock: it must not log, and takes only its own lock.
void capture(const engine::LogRecord& r) {
    if (r.type != engine::LogType::Error && r.type != engine::LogType::Exception) return;
    // An error that arrives without a stack trace is left out of both the screen and the file.
    if (r.stackTrace.empty()) return;
    // The text is put together before the lock is taken, which keeps the locked part short.
    std::string entry = TestFps::entryFor(r.text, r.stackTrace);
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // This must be a copy, because the same entry is moved into the file list further down. Both
    // lists lose their oldest entries once over their limit.
    s.mErrorList.push_back(entry);
    while (s.mErrorList.size() > TestFps::kMaxShownErrors) s.mErrorList.pop_front();
    s.mLogList.push_back(std::move(entry));
    while (s.mLogList.size() > TestFps::kMaxPendingLines) s.mLogList.pop_front();
}

std::string twoDecimals(double v) {
    char buf[64];
    // snprintf cuts an overlong number to fit the buffer instead of writing past it.
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Decimal megabytes: 1048576 bytes are shown as "1.05MB", not "1.00MB".
std::string megabytes(uint64_t bytes) { return twoDecimals(static_cast<double>(bytes) / 1000000.0) + "MB"; }

const char* deviceTypeName(engine::DeviceType t) {
    switch (t) {
        case engine::DeviceType::Handheld: return "Handheld";
        case engine::DeviceType::Console: return "Console";
        case engine::DeviceType::Desktop: return "Desktop";
        default: return "Unknown";
    }
}

const char* graphicsTypeName(engine::GraphicsDeviceType t) {
    switch (t) {
        case engine::GraphicsDeviceType::Software: return "Software";
        case engine::GraphicsDeviceType::OpenGLCore: return "OpenGLCore";
        default: return "Null";
    }
}

// Rounded up to whole pixels: size 36 gives 45, size 30 gives 38.
float lineHeight(int fontSize) { return std::ceil(static_cast<float>(fontSize) * 1.25f); }

}  // namespace

TestFps::TestFps() = default;
TestFps::~TestFps() = default;

int TestFps::fontSizeFor(int width, int height) {
    // One fortieth of the longer side, kept within 30 to 80, so rotating the screen does not
    // change it: 1920 gives 48, 1000 gives 25 and is raised to 30, 4000 gives 100 and is cut to
    // 80.
    int size = std::max(width, height) / 40;
    size = std::min(size, 80);
    if (size <= 30) size = 30;
    return size;
}

std::string TestFps::entryFor(std::string_view message, std::string_view stackTrace) {
    std::string e(message);
    // The marker ends the message's line, so the stack trace starts on a new one. No line end is
    // added after the trace.
    e += ">>>>\n";
    e += stackTrace;
    return e;
}

std::vector<std::string> TestFps::errorList() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // The caller gets its own copy and can walk through it while other threads go on logging.
    return {s.mErrorList.begin(), s.mErrorList.end()};
}

std::vector<std::string> TestFps::pendingLogList() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return {s.mLogList.begin(), s.mLogList.end()};
}

std::string TestFps::outPath() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return s.mOutPath;
}

void TestFps::resetForTests() {
    Shared& s = shared();
    // Unsubscribing comes before the lock below, since capture takes this mutex while the logger's
    // lock is held.
    if (s.subscription) engine::Log::unsubscribe(s.subscription);
    std::lock_guard lock(s.mutex);
    s.mErrorList.clear();
    s.mLogList.clear();
    s.mOutPath.clear();
    s.pathChosen = false;
    s.subscription = 0;
    s.overlays = 0;
}

// Exactly 30 still counts as slow and is drawn in magenta.
engine::Color TestFps::fpsColor() const { return fps > 30 ? engine::Color::white() : kMagenta; }

void TestFps::onAwake() {
    _fontSize = fontSizeFor(engine::Screen::width(), engine::Screen::height());
    engine::Log::info("..................... _fontSize : " + std::to_string(_fontSize));
    // drawPage has no case for 5, so the opened panel starts without a page until the testType
    // button is pressed.
    _testType = 5;
    _close = true;

    Shared& s = shared();
    bool choosePath = false;
    bool subscribe = false;
    {
        std::lock_guard lock(s.mutex);
        ++s.overlays;
        // Records that this overlay was counted, so that onDestroy takes it off the count once and
        // not at all if onAwake never ran.
        capturing_ = true;
        // Only the decision is made under the mutex; the subscribing itself waits until it is
        // released, to keep the lock order.
        subscribe = s.subscription == 0;
        if (!s.pathChosen) {
            s.pathChosen = true;
            s.mOutPath = engine::Application::persistentDataPath() + "/OutputLog.txt";
            choosePath = true;
        }
    }
    // One capture for the process however many overlays there are.
    if (subscribe) {
        const uint64_t id = engine::Log::subscribe(capture);
        std::lock_guard lock(s.mutex);
        s.subscription = id;
    }
    if (choosePath) {
        const std::string path = outPath();
        std::error_code ec;
        // The previous run's file is removed so that the appending writes start afresh. The
        // error_code form reports a failure there instead of throwing, and the result is ignored.
        std::filesystem::remove(path, ec);
        engine::Log::info("outPath:" + path);
    }
}

void TestFps::onDestroy() {
    if (capturing_) {
        capturing_ = false;
        Shared& s = shared();
        uint64_t drop = 0;
        {
            std::lock_guard lock(s.mutex);
            if (--s.overlays <= 0) {
                s.overlays = 0;
                // The id is taken out under the mutex but unsubscribed after it is released, again
                // because of the lock order. Clearing it lets a later overlay subscribe anew.
                drop = s.subscription;
                s.subscription = 0;
            }
        }
        if (drop) engine::Log::unsubscribe(drop);
    }
    MonoBase::onDestroy();
}

void TestFps::update() {
    ++frame_counter;
    delta_time += engine::Time::deltaTime();
    // The rate is an average over slightly more than a second, not a per-frame value: 60 frames in
    // 1.01 s give about 59.4. That figure stays on screen until the next window closes.
    if (delta_time > 1.0f) {
        fps = static_cast<float>(frame_counter) / delta_time;
        frame_counter = 0;
        delta_time = 0;
    }
    flushLogFile();
}

void TestFps::flushLogFile() {
    Shared& s = shared();
    std::deque<std::string> lines;
    std::string path;
    {
        std::lock_guard lock(s.mutex);
        if (s.mLogList.empty() || s.mOutPath.empty()) return;
        // Swapping empties the shared list at once, so threads that log are not held up while the
        // file is written.
        lines.swap(s.mLogList);
        path = s.mOutPath;
    }
    bool ok = false;
    {
        // The file is opened for each batch and closed at the end of this block. Append mode keeps
        // earlier batches, and binary mode keeps line ends as a bare newline on every platform.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (out) {
            for (const std::string& line : lines) out << line << '\n';
            // Flushing before the test brings out write errors that buffering would hide until the
            // file is closed, when it is too late to keep the lines.
            out.flush();
            ok = static_cast<bool>(out);
        }
    }
    if (ok) return;
    // Not written: the entries stay, ahead of any that came meanwhile, capped to the newest.
    std::lock_guard lock(s.mutex);
    // The older lines are already in the local list, so appending the newer ones keeps time order.
    // The cap then removes from the front, the oldest first.
    for (auto it = s.mLogList.begin(); it != s.mLogList.end(); ++it) lines.push_back(std::move(*it));
    s.mLogList.swap(lines);
    while (s.mLogList.size() > kMaxPendingLines) s.mLogList.pop_front();
}

void TestFps::lateUpdate() {
    // Font size and colour are shared GUI state, so they are saved here and put back at the end
    // for whatever draws next.
    const int savedSize = Gui::fontSize();
    const engine::Color savedColor = Gui::color();
    const float fs = static_cast<float>(_fontSize);
    Gui::setFontSize(_fontSize);
    Gui::setColor(fpsColor());

    Gui::label(Gui::layoutRect(150, 100), "");
    Gui::label(twoDecimals(fps));
    // A button call both draws and reports the press. Since _close is tested right after it, the
    // panel appears in the same frame.
    if (Gui::button(Gui::layoutRect(3 * fs, 2 * fs), " + ")) _close = false;
    if (!_close) {
        // The position is worked out from the font size: at 48 the button sits at x 144, y 148 and
        // is 240 by 96. The remainder brings the page number back to 0 after the last one.
        if (Gui::button(engine::Rect{3 * fs, fs + 100, 5 * fs, 2 * fs}, "testType")) _testType = (_testType + 1) % kPageCount;
        drawPage();
        // The page has already been drawn by now, so closing shows from the next frame on.
        if (Gui::button(Gui::layoutRect(3 * fs, 2 * fs), " - ")) _close = true;
    }
    drawErrorView();

    Gui::setFontSize(savedSize);
    Gui::setColor(savedColor);
}

void TestFps::drawErrorView() {
    std::string text;
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        if (s.mErrorList.empty()) return;
        // The entries are joined into a local string so that the mutex is free again before any
        // drawing starts.
        for (const std::string& e : s.mErrorList) text += e;
    }
    if (Gui::button(Gui::layoutRect(200, 60), " Clear Log ")) {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        // This empties only the on-screen list, including errors that came in since the text was
        // copied. Lines waiting for the file are still written.
        s.mErrorList.clear();
        return;
    }
    const int savedSize = Gui::fontSize();
    const engine::Color savedColor = Gui::color();
    Gui::setFontSize(kErrorFontSize);
    Gui::setColor(kYellow);
    // As high as the text, at most the screen height less 500 (nothing below 500 px).
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    // Four lines need 4 * 45 + 4 = 184 pixels. On a screen 1080 high the limit is 580, so longer
    // text gets an area smaller than itself.
    const float fit = static_cast<float>(lines) * lineHeight(kErrorFontSize) + 4;
    const float limit = std::max(0.0f, static_cast<float>(engine::Screen::height()) - 500);
    const float height = std::min(fit, limit);
    if (height > 0) Gui::textArea(text, height);
    Gui::setFontSize(savedSize);
    Gui::setColor(savedColor);
}

void TestFps::drawPage() {
    switch (_testType) {
        case 0: memoryPage(); break;
        case 1: systemPage(); break;
        case 2:
            if (Gui::button("lod 0")) engine::Log::info("todo lod 0");
            if (Gui::button("lod 1")) engine::Log::info("todo lod 1");
            break;
        case 3: qualityPage(); break;
        case 4: environmentPage(); break;
        // Any number without a page draws nothing, which includes the starting value.
        default: break;
    }
}

void TestFps::memoryPage() {
    Gui::label("Memory Information");
    const engine::MemoryFigures m = engine::SystemInfo::memory();
    uint64_t scriptBytes = 0;
    // The hook may be unset, return null or give a closed state; in each case the script figure
    // stays 0.
    if (CoreHooks::luaState) {
        if (lua::State* L = CoreHooks::luaState(); L && L->isOpen())
            scriptBytes = static_cast<uint64_t>(std::max(0, L->memoryKb())) * 1024;
    }
    // The script heap as far as it has grown, beside what it holds now.
    peakScriptKb_ = std::max(peakScriptKb_, scriptBytes / 1024);
    Gui::label("Total：" + megabytes(m.reservedBytes));
    Gui::label("Allocated：" + megabytes(m.allocatedBytes));
    Gui::label("Unused：" + megabytes(m.unusedReservedBytes));
    // The peak is sampled only while this page is drawn, so growth that comes and goes while
    // another page is open is not seen.
    Gui::label("Lua Heap：" + megabytes(peakScriptKb_ * 1024));
    Gui::label("Lua Used：" + megabytes(scriptBytes));
    if (Gui::button("Unload Unused")) engine::unloadUnusedAssets();
    // Passing true adds a Lua collection to the scene clean-up, whereas the CleanByScene button
    // leaves the Lua heap alone.
    if (Gui::button("ClearMemory GC")) Utility::Util::ClearMemory(true);
    if (Gui::button("ResLog")) Utility::Util::ResLog();
    if (Gui::button("CleanByScene")) Utility::Util::CleanByScene();
}

void TestFps::systemPage() {
    using engine::SystemInfo;
    Gui::label("System Information");
    // Half the screen height, but never less than four lines: at font size 48 and a height of 1080
    // that is the larger of 240 and 540.
    const float h = std::max(lineHeight(_fontSize) * 4, static_cast<float>(engine::Screen::height()) / 2);
    engine::Rect view = Gui::layoutRect(0, h);
    // The position is handed in and the updated one stored, so scrolling carries over to the next
    // frame. The view must be closed again by endScrollView below.
    _scrollSystemView = Gui::beginScrollView(view, _scrollSystemView);
    Gui::label("操作系统：" + SystemInfo::operatingSystem());
    Gui::label("系统内存：" + std::to_string(SystemInfo::systemMemorySize()) + "MB");
    Gui::label("处理器：" + SystemInfo::processorType());
    Gui::label("处理器数量：" + std::to_string(SystemInfo::processorCount()));
    Gui::label("处理器频率：" + std::to_string(SystemInfo::processorFrequency()) + "MHz");
    Gui::label("显卡：" + SystemInfo::graphicsDeviceName());
    Gui::label(std::string("显卡类型：") + graphicsTypeName(SystemInfo::graphicsDeviceType()));
    Gui::label("显存：" + std::to_string(SystemInfo::graphicsMemorySize()) + "MB");
    Gui::label("设备模式：" + SystemInfo::deviceModel());
    Gui::label("设备名称：" + SystemInfo::deviceName());
    Gui::label(std::string("设备类型：") + deviceTypeName(SystemInfo::deviceType()));
    Gui::label("设备标识：" + SystemInfo::deviceUniqueIdentifier());
    Gui::endScrollView();
}

void TestFps::qualityPage() {
    using engine::QualitySettings;
    Gui::label("Quality Information");
    Gui::label("Scene DPI：" + twoDecimals(engine::Screen::dpi()));
    Gui::label("分辨率：" + std::to_string(engine::Screen::width()) + "x" + std::to_string(engine::Screen::height()));
    const auto& names = QualitySettings::names();
    // Read once before the buttons, so a press changes the level now but the label only in the
    // next frame.
    const int level = QualitySettings::getQualityLevel();
    std::string quality = "图形质量：";
    // The name is added only for an index inside the list, so an unexpected level leaves it out
    // instead of reading past the end.
    if (level >= 0 && level < static_cast<int>(names.size())) quality += names[level];
    // The lowest mark is tested first, so with a single quality level that one is shown as lowest
    // and not as highest.
    if (level <= 0)
        quality += " [最低]";
    else if (level >= static_cast<int>(names.size()) - 1)
        quality += " [最高]";
    Gui::label(quality);
    if (Gui::button("降低一级图形质量")) QualitySettings::setQualityLevel(level - 1);
    if (Gui::button("提升一级图形质量")) QualitySettings::setQualityLevel(level + 1);
    // These buttons set the target frame rate; the rate actually reached is the one measured in
    // update.
    if (Gui::button("帧率15")) engine::Application::setTargetFrameRate(15);
    if (Gui::button("帧率30")) engine::Application::setTargetFrameRate(30);
    if (Gui::button("帧率60")) engine::Application::setTargetFrameRate(60);
}

void TestFps::environmentPage() {
    using engine::Application;
    Gui::label("Environment Information");
    Gui::label("项目名称：" + Application::productName());
    Gui::label("项目ID：" + Application::identifier());
    Gui::label("项目版本：" + Application::version());
    Gui::label("引擎版本：" + Application::engineVersion());
    Gui::label("公司名称：" + Application::companyName());
    if (Gui::button("退出程序")) Application::quit();
}

void registerDebugComponentTypes() {
    // The check lets this be called more than once without registering the type again.
    if (!engine::ComponentRegistry::isRegistered(TestFps::kTypeName))
        engine::ComponentRegistry::registerType<TestFps>(std::string(TestFps::kTypeName));
}

}  // namespace TamloFramework::Test
