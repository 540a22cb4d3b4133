// Scene copies of units on the hex world map: constructions drawn as one atlas sprite, troops as a
// model whose children are alternative sprite figures (one shown) plus shadow figures; and the
// sprite-frame players that animate them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/units/sprite_player.h"
#include "platform/engine/component.h"
#include "platform/engine/object.h"

namespace engine {
class Animator;
class MaterialPropertyBlock;
class Sprite;
class SpriteRenderer;
}  // namespace engine

namespace TamloGame {

class CopyEntityPlayer;

// The fog-of-war tint of city-war copies: (171, 167, 183) / 255.
inline constexpr engine::Color kCityWarFogColor{171.0f / 255.0f, 167.0f / 255.0f, 183.0f / 255.0f, 1.0f};

class CopyConstructPlayer : public SpritePlayer {
public:
    std::string className() const override { return "CopyConstructPlayer"; }
    bool isTwoDSprite() const override { return true; }
    void initAnimator() override {}
    void initGeneralShadow() override {}
    void setlocalShadowScale(float, float) override {}
    void setAction(int32_t, bool, bool, float) override {}
    void setModelScale(float v) override;
    void updateBodyBack() override;
    void changeSprite(const std::string& spriteName) override;
    void setCityWarShadow(bool isShadow) override;
    void disposeImpl(bool isReuse) override;
    // A copy's disposal waits for a pending atlas load; done here so the base never pools it first.
    void dispose(bool isReuse) override;

    void initSprite();
    void onLoadAtlas();
    engine::SpriteRenderer* render() const { return render_.get(); }

    std::string mGridName, spriteName;
    int32_t loadId = -1;
    bool mIsLoading = false, mDisposeWhenLoaded = false, isCityWarFog = false;

private:
    engine::ObjectRef<engine::SpriteRenderer> render_;
    std::shared_ptr<engine::Sprite> mCurSprite;
};

class AnimationPlayerTwoD : public DisposeBase {
public:
    void onInit(CopyEntityPlayer* c);
    void initComponent();
    void play(int32_t actionName);
    void setEntityForceColor(engine::Color col);
    void disposeImpl(bool isReuse) override;
    const std::vector<engine::ObjectRef<engine::Animator>>& animators() const { return animatorArr; }

private:
    LiveRef<CopyEntityPlayer> owner;
    std::vector<engine::ObjectRef<engine::Animator>> animatorArr;
    bool inited_ = false;
};

class CopyEntityPlayer : public MovePlayer {
public:
    std::string className() const override { return "CopyEntityPlayer"; }
    bool isTwoDSprite() const override { return true; }
    void initAnimator() override {}
    void initGeneralShadow() override {}
    void setlocalShadowScale(float, float) override {}
    void setAction(int32_t toActionName, bool isForce, bool isChangeOtherHangPoint, float normalizeTime) override;
    void setModelScale(float v) override;
    void updateBodyBack() override;
    void setActiveChildId(int32_t childId, int32_t shadowId) override;
    void setEntityForceColor(float r, float g, float b) override;
    void setCityWarShadow(bool isShadow) override;
    void disposeImpl(bool isReuse) override;
    void initAnim();

    int32_t activeChildId = 0, activeShadowId = 0;
    int32_t initChildCount = 0;
    bool isCityWarFog = false, isSetIsShadow = false;
    std::map<std::string, int32_t> shadowArr;
    AnimationPlayerTwoD* anim = nullptr;

private:
    std::vector<engine::ObjectRef<engine::SpriteRenderer>> renderArr;
};

// 2D sprite-frame animation settings: actions with frames for every facing direction, block after
// block.
struct SpriteActionFrame {
    std::shared_ptr<engine::Sprite> sprite;
    int32_t frame = 0;
    int16_t eventName = 0;  // 1: the attack frame
};
struct SpriteAction {
    std::vector<SpriteActionFrame> allFrame;
    int32_t spriteFrameRange[2] = {2147483647, -1};
    std::string name;
    int32_t actionId = 0;
    bool isLoop = false;
    int16_t next = -1;
    std::string AtlasName;
};
struct SpriteAnimationAsset {
    int16_t first = -1;
    std::vector<SpriteAction> actions;
};

class AnimationPlayer2D : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "AnimationPlayer2D";

    void onInit(CopyEntityPlayer* c);
    void loadSpriteRes(std::shared_ptr<const SpriteAnimationAsset> spriteRes, int32_t actionName);
    void play(int32_t actionName);
    void setDirection(float wayType);
    void setAnimIntervalFrame(int32_t frame) { mFrame = frame; }
    // First and last frame index of the current direction block (64-bit: no overflow on huge ranges).
    int64_t getMinSpriteRes() const { return static_cast<int64_t>(way) * actionFrameTotal; }
    int64_t getMaxSpriteRes() const { return actionFrameTotal + static_cast<int64_t>(way) * actionFrameTotal - 1; }
    // One frame of the player (the engine calls it every frame).
    void step();
    void setAction();
    void AfterFrameChangeAnim();
    void dispose();
    void update() override { step(); }

    std::shared_ptr<const SpriteAnimationAsset> mSpriteRes;
    int32_t actionType = -1, nextAction = -1, mFrame = 6;
    int64_t index = 0, actionFrameTotal = 0;
    int32_t way = 0;
    bool isWayChange = false, mIsNeedUpdate = true;
    float mModelScale = 1;
    uint64_t frameCounter = 0;

private:
    const SpriteAction* actionList = nullptr;
    std::map<int32_t, const SpriteAction*> actionDict;
    engine::ObjectRef<engine::SpriteRenderer> mCurSpriteRender;
    LiveRef<CopyEntityPlayer> owner;
};

}  // namespace TamloGame
