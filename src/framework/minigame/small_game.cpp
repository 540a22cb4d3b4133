/*
 * Runs the mini-game from intro to exit. SmallGame finds three views and the fight below it, hands
 * them a pointer to itself, and switches which view is active; the views report back through that
 * pointer. View1 counts down and calls OnGameInit, View2 counts up and calls OnGameOver, and View3
 * shows the result and either returns to View1 or calls OnGameDied, which destroys the tree. Two
 * flags guard these moves: run_Active lets a run end only once, and game_Ended makes the exit
 * final. The views reset their timers in onEnable.
 */
#include "framework/minigame/small_game.h"

#include <string>

#include "framework/minigame/game1.h"
#include "framework/minigame/joy_stick.h"
#include "framework/minigame/mini_game.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace {

// A missing start, path or component all come out as null, so callers have one result to test.
template <class T>
T* componentAt(engine::Transform* from, std::string_view path) {
    engine::Transform* t = from ? from->find(path) : nullptr;
    return t ? t->sceneObject()->getComponent<T>() : nullptr;
}

void setShown(engine::Component* c, bool shown) {
    if (c && c->sceneObject()) c->sceneObject()->setActive(shown);
}

// Every button on the object and below it, in hierarchy order.
std::vector<engine::ObjectRef<ui::canvas::Button>> buttonsBelow(engine::Transform* t) {
    std::vector<engine::ObjectRef<ui::canvas::Button>> out;
    if (!t) return out;
    for (ui::canvas::Button* b : t->sceneObject()->getComponentsInChildren<ui::canvas::Button>()) out.emplace_back(b);
    return out;
}

void showDigit(const engine::ObjectRef<ui::canvas::Image>& image, const engine::ObjectRef<SmallGame>& ctrl, int digit) {
    // A digit without a sprite assigns null here, replacing the sprite shown before.
    if (image && ctrl) image->sprite = ctrl->digitSprite(digit);
}

// A screen countdown shared by the intro and the result: one digit a second; true when it hits 0.
bool countDown(int& allTimer, float& runTimer) {
    // With a step of 0.3 the fourth call reaches 1.2 and counts one second; the 0.2 over is
    // dropped, since runTimer goes back to 0. True comes back on each such tick, so callers test
    // allTimer for zero themselves.
    runTimer += engine::Time::fixedDeltaTime();
    if (runTimer < 1) return false;
    allTimer -= 1;
    runTimer = 0;
    return true;
}

}  // namespace

// ---- SmallGame ----------------------------------------------------------------------------------

std::shared_ptr<engine::Sprite> SmallGame::digitSprite(int digit) const {
    // The index is the digit itself: a list of ten sprites covers 0 to 9, and 10 gives null.
    if (digit < 0 || digit >= static_cast<int>(sp_Times.size())) return nullptr;
    return sp_Times[static_cast<size_t>(digit)];
}

void SmallGame::awake() {
    // The stick needs pointer events; in a window nothing else may be feeding the canvas.
    MiniGame::usePointerInputIfUnset();
    engine::Transform* views = transform()->find("Node_2D/Canvas_2D");
    engine::Transform* game = transform()->find("Node_3D/Canvas_3D");
    trans_View = views;
    trans_Game = game;
    game_view1 = componentAt<View1>(views, "View1");
    game_view2 = componentAt<View2>(views, "View2");
    game_view3 = componentAt<View3>(views, "View3");
    game_fight = componentAt<Game1>(game, "Game1");
    // The views reach SmallGame only through this pointer and test it before use.
    if (game_view1) game_view1->ViewInit(this);
    if (game_view2) game_view2->ViewInit(this);
    if (game_view3) game_view3->ViewInit(this);
    if (game_fight) game_fight->GameInit(this);
}

void SmallGame::onEnable() { OnGameShow(); }

// Only swaps the views; run_Active stays as it is, and a run begins with OnGameInit.
void SmallGame::OnGameShow() {
    setShown(game_view1.get(), true);
    setShown(game_view2.get(), false);
    setShown(game_view3.get(), false);
}

void SmallGame::OnGameInit(int) {
    // The intro countdown and a chapter button can both ask for a start. The second request ends
    // here, as does one made after OnGameDied.
    if (run_Active || game_Ended) return;
    run_Active = true;
    setShown(game_view2.get(), true);
    setShown(game_view1.get(), false);
    setShown(game_view3.get(), false);
    if (game_fight) game_fight->OnGameStart();
}

void SmallGame::OnJoyCtrl(GameItem* _item) {
    if (game_view2) game_view2->JoyByTheControl(_item);
}

void SmallGame::OnGameOver(bool _win) {
    // Once per run: a loss and the win clock, or the close button and a death, may meet in one step.
    if (!run_Active) return;
    run_Active = false;
    setShown(game_view3.get(), true);
    setShown(game_view1.get(), false);
    if (game_view2) {
        // A null item clears the stick's target, hides the ring and zeroes its input.
        game_view2->JoyByTheControl(nullptr);
        // Hidden so that its clock cannot call a second game over during the result.
        setShown(game_view2.get(), false);
    }
    if (game_view3) game_view3->OnResultShow(_win);
    if (game_fight) game_fight->OnGameFinish();
}

void SmallGame::OnGameDied() {
    // The leave button and the result countdown can both fire in one step.
    if (game_Ended) return;
    // Set before the teardown, so that a call arriving during it returns at the check above.
    game_Ended = true;
    setShown(game_view1.get(), false);
    setShown(game_view2.get(), false);
    setShown(game_view3.get(), false);
    if (game_fight) game_fight->ClanCase();
    // At once: the end callback unloads the bundle whose sprites this tree still shows.
    engine::Engine::instance().destroyImmediate(sceneObject());
    // sEndCallback is static, so reading it touches nothing of the object destroyed above.
    if (sEndCallback) sEndCallback();
}

// Copies the authored fields alone. The references are left for the copy's awake, and both run
// flags start false.
std::unique_ptr<engine::Component> SmallGame::clone() const {
    auto c = std::make_unique<SmallGame>();
    c->AutoTurnTimer = AutoTurnTimer;
    c->sp_Times = sp_Times;
    return c;
}

void View1::ViewInit(SmallGame* _ctrl) { view_Ctrl = _ctrl; }

// ---- View1 --------------------------------------------------------------------------------------

void View1::awake() {
    btns_Chapter = buttonsBelow(transform()->find("ViewLevels"));
    for (size_t i = 0; i < btns_Chapter.size(); ++i) {
        // The button's place in hierarchy order becomes its level number. The listener keeps an
        // ObjectRef and tests it on each click instead of relying on a raw this.
        engine::ObjectRef<View1> self(this);
        int level = static_cast<int>(i);
        btns_Chapter[i]->addListener([self, level] {
            if (self) self->OnChapterClicked(level);
        });
    }
    image_Time = componentAt<ui::canvas::Image>(transform(), "ViewTips/TipsTimer");
}

void View1::onEnable() {
    all_Timer = 5;
    run_Timer = 0;
    showDigit(image_Time, view_Ctrl, all_Timer);
}

void View1::fixedUpdate() {
    if (!countDown(all_Timer, run_Timer)) return;
    showDigit(image_Time, view_Ctrl, all_Timer);
    if (all_Timer <= 0) {
        // Puts the next tick about 1001 seconds away, so that a view left active does not call
        // OnGameInit again each second; onEnable sets the timer back to 0.
        run_Timer = -1000;
        if (view_Ctrl) view_Ctrl->OnGameInit(0);
    }
}

void View1::OnChapterClicked(int _level) {
    // Only the first button, level 0, starts a run; a click on level 1 or above is ignored.
    if (_level <= 0 && view_Ctrl) view_Ctrl->OnGameInit(_level);
}

void View2::ViewInit(SmallGame* _ctrl) { view_Ctrl = _ctrl; }

// ---- View2 --------------------------------------------------------------------------------------

void View2::awake() {
    view_Joy = componentAt<JoyStick>(transform(), "GameJoy");
    btn_CloseGame = componentAt<ui::canvas::Button>(transform(), "ViewClose");
    if (btn_CloseGame) {
        engine::ObjectRef<View2> self(this);
        btn_CloseGame->addListener([self] {
            if (self) self->OnGameLose();
        });
    }
    // Order in the group decides each digit's place, because SetFonts puts the leading digit in
    // the first image.
    images_Timer.clear();
    if (engine::Transform* group = transform()->find("ViewTimer/TimerGroup")) {
        auto images = group->sceneObject()->getComponentsInChildren<ui::canvas::Image>();
        // The last image of the group is its background, not a digit.
        if (!images.empty()) images.pop_back();
        for (auto* i : images) images_Timer.emplace_back(i);
    }
}

void View2::onEnable() {
    all_Timer = 0;
    run_Timer = 0;
    SetFonts(images_Timer, 0);
}

// Counts up in whole seconds and ends the run as won once all_Timer reaches AutoTurnTimer; with 50
// that is the fiftieth tick.
void View2::fixedUpdate() {
    run_Timer += engine::Time::fixedDeltaTime();
    if (run_Timer < 1) return;
    all_Timer += 1;
    run_Timer = 0;
    SetFonts(images_Timer, all_Timer);
    if (view_Ctrl && all_Timer >= view_Ctrl->AutoTurnTimer) {
        // Set before the call, as OnGameOver hides this view. Should the view stay active, the
        // next tick is about eleven seconds off.
        run_Timer = -10;
        view_Ctrl->OnGameOver(true);
    }
}

void View2::OnGameLose() {
    // Closing the game during a run counts as a loss.
    if (view_Ctrl) view_Ctrl->OnGameOver(false);
}

void View2::JoyByTheControl(GameItem* _item) {
    if (view_Joy) view_Joy->SyncJoyTarget(_item);
}

// Fills the images from the front: 42 puts 4 in the first and 2 in the second and disables the
// rest. Digits beyond the number of images are not drawn, and a minus sign is dropped.
void View2::SetFonts(const std::vector<engine::ObjectRef<ui::canvas::Image>>& _images, int _values) {
    // Widened before the negation, because the negated smallest int does not fit in an int.
    const std::string digits = std::to_string(_values < 0 ? -static_cast<long long>(_values) : _values);
    for (size_t i = 0; i < _images.size(); ++i) {
        ui::canvas::Image* image = _images[i].get();
        if (!image) continue;
        bool shown = i < digits.size();
        if (shown && view_Ctrl) image->sprite = view_Ctrl->digitSprite(digits[i] - '0');
        image->setEnabled(shown);
    }
}

void View3::ViewInit(SmallGame* _ctrl) { view_Ctrl = _ctrl; }

// ---- View3 --------------------------------------------------------------------------------------

void View3::awake() {
    auto objectAt = [this](std::string_view path) -> engine::SceneObject* {
        engine::Transform* t = transform()->find(path);
        return t ? t->sceneObject() : nullptr;
    };
    result_1 = objectAt("ViewTitle1");
    result_2 = objectAt("ViewTitle2");
    btn_BackInit = componentAt<ui::canvas::Button>(transform(), "ViewBtn1");
    btn_BackDied = componentAt<ui::canvas::Button>(transform(), "ViewBtn2");
    engine::ObjectRef<View3> self(this);
    if (btn_BackInit) btn_BackInit->addListener([self] {
        if (self) self->CallGameShow();
    });
    if (btn_BackDied) btn_BackDied->addListener([self] {
        if (self) self->CallGameDied();
    });
    image_Time = componentAt<ui::canvas::Image>(transform(), "ViewTips/TipsTimer");
}

void View3::onEnable() {
    // 9 is the largest start value that the single digit image can show.
    all_Timer = 9;
    run_Timer = 0;
    showDigit(image_Time, view_Ctrl, all_Timer);
}

void View3::fixedUpdate() {
    if (!countDown(all_Timer, run_Timer)) return;
    showDigit(image_Time, view_Ctrl, all_Timer);
    if (all_Timer <= 0) {
        // Written before the call because OnGameDied destroys the tree this view sits in; no
        // member may be touched after it.
        run_Timer = -1000;
        if (view_Ctrl) view_Ctrl->OnGameDied();
    }
}

void View3::CallGameShow() {
    // Leads back to the intro, where a new run can start because OnGameOver has cleared
    // run_Active.
    if (view_Ctrl) view_Ctrl->OnGameShow();
}

void View3::CallGameDied() {
    if (view_Ctrl) view_Ctrl->OnGameDied();
}

void View3::OnResultShow(bool _win) {
    // The two titles are opposites, so a win shows the first and hides the second.
    if (result_1) result_1->setActive(_win);
    if (result_2) result_2->setActive(!_win);
}
