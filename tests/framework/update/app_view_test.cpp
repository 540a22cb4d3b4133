// The start screen's texts, the slider, the caption sequence and the view's instance.
#include <gtest/gtest.h>

#include "framework/update/app_view.h"
#include "platform/engine/assets/assets.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/start_screen.h"
#include "update_fixture.h"

namespace tamlo::test {
namespace {

using TamloGame::Module::Mono::AppLoadingText;
using TamloGame::Module::Mono::AppView;

// Each test starts with a newly built start screen and one AppView added after it, so what the
// view writes can be read back from the screen's text and slider.
class AppViewTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        screen = ui::canvas::buildStartScreen();
        view = make("Root")->addComponent<AppView>();
    }
    ui::canvas::StartScreen screen;
    AppView* view = nullptr;
};

TEST_F(AppViewTest, ProgressAndErrorTexts) {
    // Sizes are divided by 1048576 and shown with one decimal: 5242880 gives 5.0 and 20971520
    // gives 20.0. The slider gets the plain ratio, 0.25.
    view->OnUpdateProgress(5242880, 20971520);
    EXPECT_EQ(screen.text->text, "正在更新资源5.0/20.0MB,请稍后..");
    EXPECT_FLOAT_EQ(screen.slider->value(), 0.25f);
    view->OnExtraProgress(1572864, 3145728);
    EXPECT_EQ(screen.text->text, "正在解压资源1.5/3.0MB,不耗流量");
    // Nothing to move: no progress rather than NaN; sizes past 2 GiB stay right.
    view->OnUpdateProgress(0, 0);
    EXPECT_EQ(view->mProgress, 0.0f);
    EXPECT_EQ(screen.slider->value(), 0.0f);
    // The operand is 64 bits wide before the shift, since 3 << 30 is 3221225472 and does not fit a
    // 32-bit int. Divided by 1048576 it gives 3072.0.
    view->OnUpdateProgress(int64_t{3} << 30, int64_t{6} << 30);
    EXPECT_EQ(screen.text->text, "正在更新资源3072.0/6144.0MB,请稍后..");
    // Codes -1 and -2 have texts of their own, while -3 gets a text that carries the number. That
    // text ends in a full-width exclamation mark and the other two in an ASCII one, so the strings
    // must be kept exactly.
    const std::pair<int, const char*> errors[] = {
        {-1, "网络无法连接,请稍后重试!"}, {-2, "下载超时,请稍后重试!"}, {-3, "出错了(-3),请稍后重试！"}};
    for (const auto& [code, text] : errors) {
        view->OnErrorCode(code);
        EXPECT_EQ(screen.text->text, text) << code;
    }
}

TEST_F(AppViewTest, SecondViewGoingLeavesTheFirstAsInstance) {
    ASSERT_EQ(AppView::Instance(), view);
    AppView* second = make("Other")->addComponent<AppView>();
    EXPECT_EQ(AppView::Instance(), view);
    // Destroying a view that is not the instance must not clear the pointer; only the instance's
    // own end does.
    eng().destroyImmediate(second);
    EXPECT_EQ(AppView::Instance(), view);
    eng().destroyImmediate(view);
    EXPECT_EQ(AppView::Instance(), nullptr);
}

TEST_F(AppViewTest, CaptionsWaitForTheFontThenCountToTheLastCaption) {
    auto* loading = screen.textObject->addComponent<AppLoadingText>();
    screen.text->text = "";
    stepFrames(5);
    EXPECT_EQ(screen.text->text, "");  // no font yet
    engine::Font font("font", {});
    loading->SetFont(&font);
    step();
    EXPECT_EQ(screen.text->text, "正在构建冒险世界1%");
    // The first caption counts in steps of two from 1, so 49 more frames reach 1 + 49 * 2 = 99.
    stepFrames(49);
    EXPECT_EQ(screen.text->text, "正在构建冒险世界99%");
    step();
    EXPECT_EQ(screen.text->text, "预加载场景0%");
    // The second caption starts at 0, so 50 frames end at 100.
    stepFrames(50);
    EXPECT_EQ(screen.text->text, "预加载场景100%");
    // The pushed value is 1.01; the slider clamps it to its maximum.
    EXPECT_FLOAT_EQ(screen.slider->value(), 1.0f);
    // 1 + 49 + 1 + 50 = 101 frames have run since the font was set. This brings the count to 407,
    // one frame before the last caption.
    stepFrames(407 - 101);
    EXPECT_FALSE(loading->done);
    step();
    EXPECT_EQ(screen.text->text, "我方即将准备就绪");
    EXPECT_TRUE(loading->done);
    stepFrames(10);
    EXPECT_EQ(screen.text->text, "我方即将准备就绪");
    // The component was given the address of a font local to this test, so it is removed before
    // that font goes out of scope.
    eng().destroyImmediate(loading);
}

}  // namespace
}  // namespace tamlo::test
