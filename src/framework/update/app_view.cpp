/*
 * Drives the start screen from two sides: AppView turns byte counts and error codes from its
 * callers into text and a slider position, while AppLoadingText steps through fixed captions by
 * counting frames. Both write their text through SetStartScreenText, which skips unchanged text
 * and repeated log lines. AppView finds its controls once, in onAwake. AppLoadingText stays idle
 * until it has both a text and a font, and moves the slider through AppView's instance if there is
 * one.
 */
#include "framework/update/app_view.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/engine/assets/assets.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"

namespace TamloGame::Module::Mono {

namespace {
// Divides by 1024 * 1024 and keeps one decimal, so 1572864 bytes give "1.5".
std::string megabytes(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return buf;
}
}  // namespace

void SetStartScreenText(ui::canvas::Text* text, const std::string& caption, const std::string* logged) {
    if (!text || text->text == caption) return;
    text->text = caption;
    // Shared by all callers, and holds the logged line rather than the shown text: "x1%" and then
    // "x3%", both logged as "x", give one log entry.
    static std::string last;
    const std::string& line = logged ? *logged : caption;
    if (line == last) return;
    last = line;
    engine::Log::info("[start screen] " + line);
}

// ---- AppView

void AppView::onAwake() {
    if (!sInstance) sInstance = this;
    engine::SceneObject* canvas = engine::Engine::instance().find("StartViewCanvas");
    if (!canvas) return;
    // Only direct children are looked at. A missing one leaves its reference empty, which later
    // calls check before use.
    for (engine::Transform* child : canvas->transform()->children()) {
        engine::SceneObject* o = child->sceneObject();
        if (!o) continue;
        if (o->name() == "_AppLoadingSlider") {
            o->setActive(true);
            mSlider = o->getComponent<ui::canvas::Slider>();
        } else if (o->name() == "_AppLoadingText") {
            mText = o->getComponent<ui::canvas::Text>();
        }
    }
}

void AppView::onDestroy() {
    // Only the live view gives up the instance: a second one going leaves the first in place.
    if (sInstance.get() == this) sInstance.reset();
    MonoBase::onDestroy();
}

std::string AppView::ProgressText(bool extraction, int64_t current, int64_t total) {
    return std::string(extraction ? "正在解压资源" : "正在更新资源") + megabytes(current) + "/" + megabytes(total) +
           (extraction ? "MB,不耗流量" : "MB,请稍后..");
}

std::string AppView::ErrorText(int code) {
    if (code == -1) return "网络无法连接,请稍后重试!";
    if (code == -2) return "下载超时,请稍后重试!";
    return "出错了(" + std::to_string(code) + "),请稍后重试！";
}

// The figures are stored even when no text is bound, but the slider moves only past the text
// check. The division is done in double because whole numbers would give 0 until the end: 524288
// of 2097152 gives 0.25.
void AppView::progress(bool extraction, int64_t current, int64_t total) {
    mCurrent = current;
    mTotal = total;
    // Nothing to move yet reads as no progress rather than NaN.
    mProgress = total > 0 ? static_cast<float>(static_cast<double>(current) / static_cast<double>(total)) : 0.0f;
    ui::canvas::Text* text = mText.get();
    if (!text) return;
    SetStartScreenText(text, ProgressText(extraction, current, total));
    if (ui::canvas::Slider* s = mSlider.get()) s->setValue(mProgress);
}

void AppView::OnExtraProgress(int64_t current, int64_t total) { progress(true, current, total); }
void AppView::OnUpdateProgress(int64_t current, int64_t total) { progress(false, current, total); }

void AppView::OnErrorCode(int code) {
    if (ui::canvas::Text* text = mText.get()) SetStartScreenText(text, ErrorText(code));
}

void AppView::OnAppLoadingProgress(float progress) {
    if (ui::canvas::Slider* s = mSlider.get()) s->setValue(progress);
}

// ---- AppLoadingText

void AppLoadingText::GiveFont(engine::Object* font) {
    auto* f = dynamic_cast<engine::Font*>(font);
    if (!f) return;
    engine::SceneObject* holder = engine::Engine::instance().find("_AppLoadingText");
    if (!holder) return;
    AppLoadingText* loading = holder->getComponent<AppLoadingText>();
    if (!loading) loading = holder->addComponent<AppLoadingText>();
    loading->SetFont(f);
}

void AppLoadingText::onAwake() {
    step = 0;
    counter = 0;
    done = false;
    if (engine::SceneObject* o = sceneObject()) mText = o->getComponent<ui::canvas::Text>();
    applyFont(_font.get());
}

// Works on either side of onAwake: before it no text is bound, so the font is only remembered and
// onAwake applies it; afterwards it goes to the text at once.
void AppLoadingText::SetFont(engine::Font* font) {
    if (!_font) _font = font;
    applyFont(font);
}

// The aliasing constructor with an empty owner makes a pointer without a reference count, so
// dropping it never deletes the font, and holding it does not keep the font alive.
void AppLoadingText::applyFont(engine::Font* font) {
    ui::canvas::Text* text = mText.get();
    if (!text || !font) return;
    // The resource manager owns the font; the text only borrows it.
    text->font = std::shared_ptr<engine::Font>(std::shared_ptr<engine::Font>(), font);
}

void AppLoadingText::update() {
    ui::canvas::Text* text = mText.get();
    if (!_font || !text || done) {
        // A font that went away must not stay borrowed.
        if (text && !_font && text->font) text->font.reset();
        return;
    }
    constexpr int last = static_cast<int>(kCaptions.size()) - 1;
    // The counter rises twice per frame, here and after the text is set, so the first caption
    // shows 1%, 3% and so on to 99%, with the slider one ahead at 0.02 to 1.00. The next frame
    // reaches 101, which resets the counter and moves to the next caption at 0%; that one then
    // shows even numbers up to 100%.
    ++counter;
    if (counter >= 101) {
        counter = 0;
        if (step < last) ++step;
    }
    // The last caption has no percentage and sets done, so later frames leave the text and slider
    // alone.
    if (step == last) {
        SetStartScreenText(text, kCaptions[last]);
        done = true;
        return;
    }
    const std::string caption = kCaptions[step];
    // The bare caption is passed for the log, which would otherwise get a line for each new
    // percentage.
    SetStartScreenText(text, caption + std::to_string(counter) + "%", &caption);
    ++counter;
    if (AppView* v = AppView::Instance()) v->OnAppLoadingProgress(static_cast<float>(counter) / 100.0f);
}

}  // namespace TamloGame::Module::Mono
