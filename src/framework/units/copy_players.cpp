/*
 * Binds scene copies to their loaded models, picks what is shown and tints it for city-war fog.
 * Binding happens in updateBodyBack; the sprite name, fog flag and active child set earlier are
 * kept in fields and applied then. A construction takes its sprite from the scene cache or waits
 * for an atlas, and a disposal for reuse waits with it. A troop copy passes its actions to a
 * pooled AnimationPlayerTwoD, which drives the animator of the active child. AnimationPlayer2D
 * instead steps through sprite frames itself, one block of frames per facing direction.
 */
#include "framework/units/copy_players.h"

#include <cmath>

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/util.h"
#include "framework/units/action_name.h"
#include "framework/units/model_loader.h"
#include "framework/world_map/scene/scene_cache.h"
#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Transform;
using TamloFramework::Scene::SceneCache;
using TamloFramework::Utility::Util;

namespace {
// The hex grid's sqrt(3) x cell width scale 0.625.
constexpr float kCopyScale = 1.7320508075688772f * 0.625f;

// Mirroring is a negative x scale: v = 2 gives (-2, 2, 2). Both setModelScale overrides call this
// after the base version, so this scale is the one that stays.
void applyCopyScale(SpritePlayer& p, float v, bool mirrored) {
    if (Transform* t = p.trans()) {
        if (mirrored) {
            t->setLocalScale({-v, v, v});
            p.updateEffectScale();
        } else {
            t->setLocalScale({v, v, v});
        }
    }
}
}  // namespace

// ---- CopyConstructPlayer ------------------------------------------------------------------------

void CopyConstructPlayer::setModelScale(float v) {
    SpritePlayer::setModelScale(v);
    applyCopyScale(*this, v, isMirrored());
}

void CopyConstructPlayer::updateBodyBack() {
    SpritePlayer::updateBodyBack();
    if (mDisposed) return;
    Transform* t = trans();
    render_.reset();
    if (t && t->childCount() > 0) render_ = t->child(0)->sceneObject()->getComponent<engine::SpriteRenderer>();
    if (engine::SpriteRenderer* r = render_.get()) r->setColor(engine::Color::white());
    setCityWarShadow(isCityWarFog);
    initSprite();
}

void CopyConstructPlayer::changeSprite(const std::string& name) {
    spriteName = name;
    if (go()) initSprite();
}

// Shows spriteName at once when the cache has it. Otherwise it finds the atlas the sprite belongs
// to, requests that atlas's "Go" object and leaves the rest to onLoadAtlas.
void CopyConstructPlayer::initSprite() {
    SceneCache* cache = SceneCache::instance();
    if (!cache) return;
    if (auto s = cache->sprite(spriteName)) {
        mCurSprite = s;
        if (engine::SpriteRenderer* r = render_.get()) r->setSprite(s);
        return;
    }
    auto atlas = cache->atlasOf(spriteName);
    if (!atlas) {
        Util::LogError(spriteName + "缺少图集配置" + mGridName);
        return;
    }
    mIsLoading = true;
    mGridName = *atlas + "Go";
    // An earlier request is withdrawn before its id is overwritten, or it could no longer be
    // cancelled. The new id is stored before loadSpriteGo, so a callback that ran inside that call
    // would still leave loadId at -1.
    if (loadId != -1) cache->removeCallBackDict(loadId);
    loadId = cache->getSpriteLoadId();
    cache->loadSpriteGo(loadId, {mGridName, [self = LiveRef<CopyConstructPlayer>(this)] {
                                     if (CopyConstructPlayer* p = self.get()) p->onLoadAtlas();
                                 }},
                        false);
}

void CopyConstructPlayer::onLoadAtlas() {
    mIsLoading = false;
    // Must be cleared before the dispose below, which would otherwise see a pending load and put
    // itself off again.
    loadId = -1;
    if (mDisposeWhenLoaded) {
        mDisposeWhenLoaded = false;
        dispose(true);
        return;
    }
    SceneCache* cache = SceneCache::instance();
    // Uses spriteName as it is now: if changeSprite found a cached sprite while this load was
    // pending, that newer one stays.
    auto s = cache ? cache->sprite(spriteName) : nullptr;
    if (!s) {
        Util::LogError("图集加载失败" + spriteName);
        return;
    }
    mCurSprite = s;
    if (!render_ && go())
        if (Transform* t = trans(); t->childCount() > 0)
            render_ = t->child(0)->sceneObject()->getComponent<engine::SpriteRenderer>();
    if (engine::SpriteRenderer* r = render_.get()) r->setSprite(s);
}

void CopyConstructPlayer::setCityWarShadow(bool isShadow) {
    isCityWarFog = isShadow;
    if (engine::SpriteRenderer* r = render_.get()) r->setColor(isShadow ? kCityWarFogColor : engine::Color::white());
}

void CopyConstructPlayer::dispose(bool isReuse) {
    // A disposal for reuse during a load is only noted; onLoadAtlas completes it by calling
    // dispose again. With isReuse false it goes ahead at once, and disposeImpl withdraws the
    // callback.
    if (loadId != -1 && isReuse && !mDisposed) {
        mDisposeWhenLoaded = true;
        return;
    }
    SpritePlayer::dispose(isReuse);
}

void CopyConstructPlayer::disposeImpl(bool isReuse) {
    if (loadId != -1)
        if (SceneCache* cache = SceneCache::instance()) cache->removeCallBackDict(loadId);
    loadId = -1;
    render_.reset();
    mCurSprite.reset();
    isCityWarFog = mIsLoading = mDisposeWhenLoaded = false;
    spriteName.clear();
    mGridName.clear();
    SpritePlayer::disposeImpl(isReuse);
}

// ---- CopyEntityPlayer ---------------------------------------------------------------------------

void CopyEntityPlayer::setModelScale(float v) {
    SpritePlayer::setModelScale(v);
    applyCopyScale(*this, v, isMirrored());
}

void CopyEntityPlayer::updateBodyBack() {
    initAnim();
    MovePlayer::updateBodyBack();
    if (mDisposed) return;
    setModelScale(kCopyScale);
}

void CopyEntityPlayer::initAnim() {
    shadowArr.clear();
    Transform* root = trans();
    initChildCount = root ? root->childCount() : 0;
    // Shadow figures are told apart by name, and only in a model with more than two children; in a
    // smaller one each child counts as a figure.
    if (initChildCount > 2) {
        int32_t next = 0;
        for (Transform* c : root->children())
            if (c->sceneObject()->name().find("troopShadow") != std::string::npos) shadowArr[c->sceneObject()->name()] = next++;
    }
    setActiveChildId(activeChildId, activeShadowId);
    if (!anim) anim = takeFromPool<AnimationPlayerTwoD>();
    anim->onInit(this);
    renderArr.clear();
    if (engine::SceneObject* g = go())
        for (auto* r : g->getComponentsInChildren<engine::SpriteRenderer>(true)) renderArr.emplace_back(r);
    if (isCityWarFog) setCityWarShadow(true);
}

void CopyEntityPlayer::setActiveChildId(int32_t childId, int32_t shadowId) {
    activeChildId = childId;
    activeShadowId = shadowId;
    Transform* root = trans();
    if (!root) return;
    // Bounded by the children there are now: a model may have lost some since it loaded.
    const int32_t n = std::min(initChildCount, root->childCount());
    // Shadows are numbered from the end: with 5 children, i = 3 gives 3 - 5 + 2 = 0 and i = 4
    // gives 1, so activeShadowId 1 shows a shadow in last place. Other figures go by their child
    // index from the front.
    for (int32_t i = 0; i < n; ++i) {
        engine::SceneObject* c = root->child(i)->sceneObject();
        if (shadowArr.count(c->name()))
            c->setActive(i - initChildCount + 2 == activeShadowId);
        else
            c->setActive(i == activeChildId);
    }
}

void CopyEntityPlayer::setAction(int32_t toActionName, bool isForce, bool isChangeOtherHangPoint, float normalizeTime) {
    (void)isForce, (void)isChangeOtherHangPoint, (void)normalizeTime;
    if (!go()) return;
    setActionName(toActionName);
    if (anim) anim->play(toActionName);
}

void CopyEntityPlayer::setEntityForceColor(float r, float g, float b) {
    // Channels come in as 0 to 255 and go on as 0 to 1, so 51 becomes 0.2; alpha is fixed at 0.
    if (anim) anim->setEntityForceColor({r / 255.0f, g / 255.0f, b / 255.0f, 0});
}

void CopyEntityPlayer::setCityWarShadow(bool isShadow) {
    isCityWarFog = isShadow;
    if (renderArr.empty()) return;
    for (auto& ref : renderArr)
        if (engine::SpriteRenderer* r = ref.get()) r->setColor(isShadow ? kCityWarFogColor : engine::Color::white());
    // Remembers that a tint was put on, even after it is lifted, so disposeImpl knows to set the
    // renderers back to white before it drops them.
    if (isShadow) isSetIsShadow = true;
}

void CopyEntityPlayer::disposeImpl(bool isReuse) {
    if (isSetIsShadow)
        for (auto& ref : renderArr)
            if (engine::SpriteRenderer* r = ref.get()) r->setColor(engine::Color::white());
    shadowArr.clear();
    renderArr.clear();
    isCityWarFog = isSetIsShadow = false;
    activeChildId = activeShadowId = 0;
    initChildCount = 0;
    if (anim) {
        AnimationPlayerTwoD* a = anim;
        anim = nullptr;
        a->dispose(true);
    }
    MovePlayer::disposeImpl(isReuse);
}

// ---- AnimationPlayerTwoD ------------------------------------------------------------------------

void AnimationPlayerTwoD::onInit(CopyEntityPlayer* c) {
    owner = c;
    initComponent();
}

void AnimationPlayerTwoD::initComponent() {
    animatorArr.clear();
    CopyEntityPlayer* c = owner.get();
    Transform* root = c ? c->trans() : nullptr;
    if (!root) return;
    // One slot per child, in child order and empty where a child has no Animator, so that
    // activeChildId indexes this list directly.
    for (Transform* t : root->children()) animatorArr.emplace_back(t->sceneObject()->getComponent<engine::Animator>());
    inited_ = true;
}

void AnimationPlayerTwoD::play(int32_t actionName) {
    CopyEntityPlayer* c = owner.get();
    if (!inited_ || !c) return;
    const int32_t i = c->activeChildId;
    if (i < 0 || i >= static_cast<int32_t>(animatorArr.size())) return;
    engine::Animator* a = animatorArr[i].get();
    if (!a) return;
    // Idle (0) and Run (1) share the state "normal" and differ only in the blend parameter, set to
    // 0 or 1. The parameter's name comes from the script key NormalBlend, or is that word itself
    // when the script has no such key.
    if (actionName <= 1) {
        auto blend = ActionName::action().getActionNameById(std::string("NormalBlend"));
        a->setFloat(blend ? *blend : "NormalBlend", static_cast<float>(actionName));
        a->play("normal", 0, 0);
    } else if (auto name = ActionName::getStrName(actionName)) {
        a->play(*name);
    }
}

void AnimationPlayerTwoD::setEntityForceColor(engine::Color col) {
    CopyEntityPlayer* c = owner.get();
    Transform* root = c ? c->trans() : nullptr;
    if (!root) return;
    static engine::MaterialPropertyBlock mProp;
    mProp.setColor("_forceColor", col);
    for (Transform* t : root->children())
        if (auto* r = t->sceneObject()->getComponent<engine::SpriteRenderer>()) r->setPropertyBlock(mProp);
}

void AnimationPlayerTwoD::disposeImpl(bool isReuse) {
    (void)isReuse;
    owner.reset();
    animatorArr.clear();
    inited_ = false;
}

// ---- AnimationPlayer2D --------------------------------------------------------------------------

void AnimationPlayer2D::onInit(CopyEntityPlayer* c) {
    owner = c;
    if (Transform* t = transform(); t && t->childCount() > 0)
        mCurSpriteRender = t->child(0)->sceneObject()->getComponent<engine::SpriteRenderer>();
    if (mSpriteRes)
        loadSpriteRes(mSpriteRes, c ? c->actionName() : -1);
    else
        Util::LogError(std::to_string(c ? c->id() : -1) + "2D动画组件资源丢失");
}

void AnimationPlayer2D::loadSpriteRes(std::shared_ptr<const SpriteAnimationAsset> spriteRes, int32_t actionName) {
    mSpriteRes = std::move(spriteRes);
    if (!mCurSpriteRender)
        if (Transform* t = transform(); t && t->childCount() > 0)
            mCurSpriteRender = t->child(0)->sceneObject()->getComponent<engine::SpriteRenderer>();
    actionDict.clear();
    // The map points into the asset's own action list, so it is rebuilt on each load and its
    // entries depend on mSpriteRes holding that asset. Of two actions with the same id the first
    // is kept.
    for (const SpriteAction& a : mSpriteRes->actions) actionDict.emplace(a.actionId, &a);
    play(actionName);
}

void AnimationPlayer2D::play(int32_t actionName) {
    if (!mSpriteRes) {
        Util::LogError(name() + "贴图资源丢失");
        return;
    }
    if (actionName < 0) {
        actionName = mSpriteRes->first;
        if (actionName < 0) {
            Util::LogError("当前人物没有动作类型：" + std::to_string(actionName));
            return;
        }
    }
    if (actionName == actionType) return;
    actionType = actionName;
    auto it = actionDict.find(actionName);
    if (it == actionDict.end()) {
        Util::LogWarning("当前人物没有动作类型：" + std::to_string(actionName));
        // Falls back on the asset's first action; the second test ends the recursion when that
        // action is absent as well.
        if (mSpriteRes->first >= 0 && mSpriteRes->first != actionName) play(mSpriteRes->first);
        return;
    }
    actionList = it->second;
    nextAction = actionList->next;
    // 64-bit: the default range {2147483647, -1} would overflow; no frames means a total of 0.
    const int64_t total =
        static_cast<int64_t>(actionList->spriteFrameRange[1]) - actionList->spriteFrameRange[0] + 1;
    actionFrameTotal = total > 0 ? total : 0;
    // A range of 0 to 7 gives 8 frames, so way 2 starts at allFrame index 16. Only the length of
    // the range counts here, not where it starts.
    index = actionFrameTotal * way;
}

void AnimationPlayer2D::setDirection(float wayType) {
    // Only the magnitude picks the block: -2 gives way 2. Mirroring is decided by the owner's
    // direction() in AfterFrameChangeAnim.
    way = static_cast<int32_t>(std::fabs(wayType));
    index = actionFrameTotal * way;
    isWayChange = true;
}

void AnimationPlayer2D::step() {
    ++frameCounter;
    // With mFrame 6 the animation moves on calls 6, 12, 18 and so on; a value below 1 halts it.
    if (mFrame < 1 || frameCounter % static_cast<uint64_t>(mFrame) != 0) return;
    if (!actionList || !mSpriteRes) return;
    setAction();
    // Comes after setAction, so a turned figure gets the new block's sprite before its scale is
    // flipped, both within one step.
    AfterFrameChangeAnim();
}

void AnimationPlayer2D::setAction() {
    if (!actionList || actionFrameTotal <= 0) return;
    const auto& frames = actionList->allFrame;
    if (index < 0 || index >= static_cast<int64_t>(frames.size())) return;
    engine::SpriteRenderer* r = mCurSpriteRender.get();
    if (!r || !mIsNeedUpdate) return;
    mIsNeedUpdate = actionList->allFrame.size() > 1;
    const SpriteActionFrame& f = frames[static_cast<size_t>(index)];
    r->setSprite(f.sprite);
    if (f.eventName == 1) {
        using TamloFramework::Event::EventName;
        CopyEntityPlayer* o = owner.get();
        TamloFramework::Event::Dispatcher::dispatchEntityEvent(
            EventName::CSharpEntityEvent, o ? o->id() : -1, EventName::CopyEntityAction,
            std::to_string(EventName::Skill_AttackFrame) + "#" + std::to_string(actionType));
    }
    const int64_t start = getMinSpriteRes(), end = start + actionFrameTotal - 1;
    // The last frame has been shown, so a follow-up action takes over. nextAction is cleared
    // before play, not after, because play stores the new action's own follow-up there.
    if (index == end && nextAction >= 0) {
        const int32_t next = nextAction;
        nextAction = -1;
        play(next);
        return;
    }
    // Moves on within the block and wraps: 8 frames with way 2 run from 16 to 23 and then back to
    // 16.
    if (index < start)
        index = start;
    else if (index < end)
        index = index + 1;
    else
        index = start;
}

void AnimationPlayer2D::AfterFrameChangeAnim() {
    if (!isWayChange) return;
    isWayChange = false;
    CopyEntityPlayer* o = owner.get();
    const float s = o ? o->modelScale() : mModelScale;
    transform()->setLocalScale(o && o->direction() < 0 ? engine::Vector3{-s, s, s} : engine::Vector3{s, s, s});
}

void AnimationPlayer2D::dispose() {
    actionDict.clear();
    actionList = nullptr;
    // With actionType at -1, a later play of the same action is not taken for one already running.
    // mSpriteRes is kept, so onInit can start again from it.
    actionType = nextAction = -1;
    index = actionFrameTotal = 0;
    way = 0;
    if (engine::SpriteRenderer* r = mCurSpriteRender.get()) r->setSprite(nullptr);
    mCurSpriteRender.reset();
    owner.reset();
}

}  // namespace TamloGame
