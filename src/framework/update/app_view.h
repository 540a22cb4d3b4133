// The start screen's components: the hot update's progress and errors (AppView) and the loading
// captions shown while the scripts start (AppLoadingText).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "framework/core/mono_base.h"
#include "platform/engine/object.h"

namespace engine {
class Font;
}
namespace ui::canvas {
class Slider;
class Text;
}

namespace TamloGame::Module::Mono {

// Sets the start screen's text. The log gets `logged` (default: the text) once each time that
// changes, so that a run without a window still shows the start screen in its log.
void SetStartScreenText(ui::canvas::Text* text, const std::string& caption, const std::string* logged = nullptr);

class AppView : public TamloBase::MonoBase {
public:
    static AppView* Instance() { return sInstance.get(); }

    void onAwake() override;
    void onDestroy() override;

    void OnExtraProgress(int64_t current, int64_t total);
    void OnUpdateProgress(int64_t current, int64_t total);
    void OnErrorCode(int code);
    void OnAppLoadingProgress(float progress);

    // The texts those calls show.
    static std::string ProgressText(bool extraction, int64_t current, int64_t total);
    static std::string ErrorText(int code);

    ui::canvas::Text* text() const { return mText.get(); }
    ui::canvas::Slider* slider() const { return mSlider.get(); }
    int64_t mCurrent = 0;
    int64_t mTotal = 0;
    float mProgress = 0;

private:
    void progress(bool extraction, int64_t current, int64_t total);

    static inline engine::ObjectRef<AppView> sInstance;
    engine::ObjectRef<ui::canvas::Text> mText;
    engine::ObjectRef<ui::canvas::Slider> mSlider;
};

class AppLoadingText : public TamloBase::MonoBase {
public:
    static constexpr std::array<const char*, 9> kCaptions = {
        "正在构建冒险世界", "预加载场景", "声音文件解析", "UI资源解析", "预加载游戏特效",
        "加载游戏协议", "创建服务器架构", "敌方怪物正在进场", "我方即将准备就绪"};

    // Adds the component to "_AppLoadingText" when it has none and gives it the font.
    static void GiveFont(engine::Object* font);

    void onAwake() override;
    void update() override;
    void SetFont(engine::Font* font);

    int step = 0;
    int counter = 0;
    bool done = false;

private:
    void applyFont(engine::Font* font);

    engine::ObjectRef<ui::canvas::Text> mText;
    engine::ObjectRef<engine::Font> _font;
};

}  // namespace TamloGame::Module::Mono
