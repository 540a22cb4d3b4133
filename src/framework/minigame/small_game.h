// The mini-game's root and its three screens: the intro countdown, the playing screen with the
// elapsed seconds and the result screen with its own countdown.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/engine/transform.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"

class View1;
class View2;
class View3;
class Game1;
class GameItem;
class JoyStick;

// Holds the state of the whole game. It sits above Node_2D/Canvas_2D and Node_3D/Canvas_3D, where
// awake looks for the views and the fight. The usual order is OnGameShow, OnGameInit, OnGameOver,
// then either OnGameShow again or OnGameDied.
class SmallGame : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "SmallGame";
    // Called once when the player leaves; the start-up fills it with the root manager's end callback.
    static inline std::function<void()> sEndCallback;

    // Whole seconds a run must last to be won, compared with View2's all_Timer.
    int AutoTurnTimer = 50;
    // Indexed by digit, so the entry at index 7 draws a 7. An entry may be null.
    std::vector<std::shared_ptr<engine::Sprite>> sp_Times;
    // Filled by awake. A reference stays empty when its object or component is not found, so test
    // it before use.
    engine::ObjectRef<View1> game_view1;
    engine::ObjectRef<View2> game_view2;
    engine::ObjectRef<View3> game_view3;
    engine::ObjectRef<Game1> game_fight;
    engine::ObjectRef<engine::Transform> trans_View;
    engine::ObjectRef<engine::Transform> trans_Game;

    void OnGameShow();
    // The level has no effect on the run that starts.
    void OnGameInit(int _level);
    void OnJoyCtrl(GameItem* _item);
    // Does nothing unless a run is active, so the first caller decides between win and loss.
    void OnGameOver(bool _win);
    // Destroys this component's scene object, so a caller must not use the component afterwards.
    void OnGameDied();

    // The digit sprite, or none for a digit outside the authored list.
    std::shared_ptr<engine::Sprite> digitSprite(int digit) const;
    // A run is between OnGameInit and its OnGameOver.
    bool runActive() const { return run_Active; }

    void awake() override;
    void onEnable() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    bool run_Active = false;
    // Set by OnGameDied and not cleared again, which blocks a further start or a second exit.
    bool game_Ended = false;
};

// Intro screen: starts a run when its count from 5 ends or the first chapter button is clicked.
class View1 : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "View1";
    engine::ObjectRef<SmallGame> view_Ctrl;
    std::vector<engine::ObjectRef<ui::canvas::Button>> btns_Chapter;
    int all_Timer = 0;
    // Part of the current second gathered so far; a large negative value parks the countdown.
    float run_Timer = 0;
    engine::ObjectRef<ui::canvas::Image> image_Time;

    void ViewInit(SmallGame* _ctrl);
    void OnChapterClicked(int _level);

    void awake() override;
    void onEnable() override;
    void fixedUpdate() override;
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<View1>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Playing screen: holds the clock that wins the run, the stick, and the close button that loses
// it.
class View2 : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "View2";
    // Seconds elapsed, counting up, unlike the timers of View1 and View3.
    int all_Timer = 0;
    float run_Timer = 0;
    engine::ObjectRef<JoyStick> view_Joy;
    engine::ObjectRef<SmallGame> view_Ctrl;
    engine::ObjectRef<ui::canvas::Button> btn_CloseGame;
    std::vector<engine::ObjectRef<ui::canvas::Image>> images_Timer;

    void ViewInit(SmallGame* _ctrl);
    void OnGameLose();
    void JoyByTheControl(GameItem* _item);
    void SetFonts(const std::vector<engine::ObjectRef<ui::canvas::Image>>& _images, int _values);

    void awake() override;
    void onEnable() override;
    void fixedUpdate() override;
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<View2>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Result screen: with no button pressed, it leaves the game when its count from 9 ends.
class View3 : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "View3";
    engine::ObjectRef<SmallGame> view_Ctrl;
    engine::ObjectRef<ui::canvas::Button> btn_BackInit;
    engine::ObjectRef<ui::canvas::Button> btn_BackDied;
    int all_Timer = 0;
    float run_Timer = 0;
    engine::ObjectRef<ui::canvas::Image> image_Time;
    // Shown for a win, while result_2 is shown for a loss.
    engine::ObjectRef<engine::SceneObject> result_1;
    engine::ObjectRef<engine::SceneObject> result_2;

    void ViewInit(SmallGame* _ctrl);
    void CallGameShow();
    void CallGameDied();
    void OnResultShow(bool _win);

    void awake() override;
    void onEnable() override;
    void fixedUpdate() override;
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<View3>(); }
    std::string_view typeName() const override { return kTypeName; }
};
