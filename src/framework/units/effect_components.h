// Components content authors put on effect, model and decoration templates: effect settings and
// timing, scaling and following helpers, camera-facing and distance culling, sort order, batching
// and pooling hints. Transform fields are written in templates as {"node": "a/b"} (a path below
// the copy's root), resolved by the engine in each copy before its wake hooks and moved to the copy's
// own objects when a live tree is copied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/assets/instantiate.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {
class Animator;
class ParticleSystem;
class ParticleSystemRenderer;
class Renderer;
}  // namespace engine

namespace TamloGame {

using NodeRef = engine::ObjectRef<engine::Transform>;

// Read by the effect code once the object has loaded. It derives from ReferencesObjects because
// its transform fields point into its own tree: without the remap, a copied effect would switch
// the source's children on and off instead of its own.
class EffectHelper : public engine::Component, public engine::ReferencesObjects {
public:
    static constexpr std::string_view kTypeName = "EffectHelper";
    // Play time in seconds at speed 1. templateLoaded divides it by the effect's speed, so 3 at
    // speed 1.5 ends after 2, and a speed of 0 divides by 2 instead. The timed Lua callbacks
    // receive the undivided value.
    float _second = 0;
    bool ApplyNow = false;
    int Effect_1Num = 1;
    bool ApplyEffect_1 = false;
    // templateLoaded activates these unless UnitScene::isSmoothMode is set. It does so once, on
    // arrival, so a later change of mode is not picked up there.
    std::vector<NodeRef> effectLod1;
    engine::Vector3 originalScale{0, 0, 0};
    // Opposite sets: setSpecialNormalEffect gives the first its flag and then the second the
    // negation, so a transform listed in both ends up following the second.
    std::vector<NodeRef> specialEffect1, specialEffect2;
    // Length of the strike-back phase in seconds; yuJiStrikeBackHandler copies it into the effect,
    // whose OnTick counts it down only while it is above zero.
    float specialEffectTime = 0;
    NodeRef attackPoint;

    // The lists are built on each call, and the effect code dereferences their entries unchecked,
    // so resolve() must hand back live transforms only.
    std::vector<engine::Transform*> lod1() const { return resolve(effectLod1); }
    std::vector<engine::Transform*> special1() const { return resolve(specialEffect1); }
    std::vector<engine::Transform*> special2() const { return resolve(specialEffect2); }
    engine::Transform* attackPointTrans() const { return attackPoint.get(); }
    // Authoring: the longest start delay + duration among the particle systems below, when longer.
    void ApplyHandler();
    // Authoring: the transforms below named "effect_1" (at most Effect_1Num).
    void ApplyEffectHide();

    std::unique_ptr<engine::Component> clone() const override;
    void remapReferences(const engine::CopyMap& map) override;
    std::string_view typeName() const override { return kTypeName; }

private:
    std::vector<engine::Transform*> resolve(const std::vector<NodeRef>& refs) const;
};

class EffectProcessHelper : public engine::Component, public engine::ReferencesObjects {
public:
    static constexpr std::string_view kTypeName = "EffectProcessHelper";
    struct EffectInfo {
        NodeRef trans;
        float startTime = 0, endTime = 0;
        float startTemp = 0, endTemp = 0;
        bool hasStart = false, hasEnd = false;
    };
    std::vector<EffectInfo> effectInfoList;

    // Restarts every entry: children hidden, countdowns from their authored times.
    void restart();
    void tick(float dt);
    // Authoring: one entry per direct child.
    void SetData();

    // Each enable starts the timeline over, so an instance that is switched off and on again plays
    // its entries from the beginning.
    void onEnable() override { restart(); }
    void update() override;
    std::unique_ptr<engine::Component> clone() const override;
    void remapReferences(const engine::CopyMap& map) override;
    std::string_view typeName() const override { return kTypeName; }
};

enum class EffectScaleMode { Non = 0, Transform_scale = 1, PS_startSize = 2, PS_lengthScale = 3 };

class EffectScaleHelper : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "EffectScaleHelper";
    float _scale = 1;
    EffectScaleMode _scaleMode = EffectScaleMode::Transform_scale;

    void setScale(float scale);
    void awake() override;
    // Applies the stored scale on every enable, so a value written to _scale while the object is
    // inactive takes effect when it is shown.
    void onEnable() override { setScale(_scale); }
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    engine::ObjectRef<engine::ParticleSystem> _ps;
    engine::ObjectRef<engine::ParticleSystemRenderer> _psr;
    engine::ObjectRef<engine::Transform> _trans;
};

enum class EffectUpdateMode { POSITION = 0, POSITION_ROTATION = 1 };

class EffectUpdateHelper : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "EffectUpdateHelper";
    EffectUpdateMode _updateMode = EffectUpdateMode::POSITION;
    void setFollow(engine::Transform* target);
    engine::Transform* followed() const { return _followTrans.get(); }
    // Following is done in lateUpdate so that movement made by the same frame's update calls is
    // already in place when the target is read.
    void lateUpdate() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    engine::ObjectRef<engine::Transform> _followTrans;
};

class AutoLookMono : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "AutoLookMono";
    engine::ObjectRef<engine::Transform> _target;
    void update() override;
    // A default-built copy is enough: its _target starts empty, so the copy does not inherit the
    // source's target and has no reference to remap.
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<AutoLookMono>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Unlike AutoLookMono, it overrides no per-frame hook, so its work is done on a call to
// ApplyHandler(). Its target is an authored reference and therefore has to be remapped when a tree
// is copied.
class LookAtTarget : public engine::Component, public engine::ReferencesObjects {
public:
    static constexpr std::string_view kTypeName = "LookAtTarget";
    NodeRef _target;
    bool ApplyNow = false;
    void ApplyHandler();
    std::unique_ptr<engine::Component> clone() const override;
    void remapReferences(const engine::CopyMap& map) override;
    std::string_view typeName() const override { return kTypeName; }
};

class AutoMoveAndRotate : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "AutoMoveAndRotate";
    float _rotateSpeed = 180, _rotateSpeedX = 0, _rotateSpeedZ = 0;
    float _moveSpeed = 0, _moveLength = 8;
    bool _isUp = true;
    engine::Vector3 startPos{0, 0, 0};

    void SetDate(float rotateS, float moveS, float moveL, bool isUp);
    void step(float dt);
    void start() override;
    void update() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    bool begun_ = false;
    void begin();
};

class SimpleLODMono : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "SimpleLODMono";
    float _enableDistance = 60;
    int _currentFrameCounter = 0;
    float _distance = 0;
    bool _isVisible = false;
    bool _forAnimator = false;
    bool _setEnable = false;

    // One frame: caches on the first, measures every 5th. Skips frames without a main camera.
    void tick();
    void update() override { tick(); }
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    void apply(bool visible);
    // Guards the one-time collection of the two lists below; components added to the tree after
    // the first measured frame are not in them.
    bool cached_ = false;
    std::vector<engine::ObjectRef<engine::Renderer>> _renders;
    std::vector<engine::ObjectRef<engine::Animator>> _animators;
};

class ParticleLayer : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "ParticleLayer";
    int OrderInLayer = 0;
    bool ApplyNow = false, ApplyAllChild = false;
    void awake() override;
    void ApplyAllChildSortOrder(engine::Transform* tran);
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Marks its tree static on its first frame and combines it for static batching at that frame's end.
class BatchingMono : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "BatchingMono";
    void start() override;
    void lateUpdate() override;
    bool combined() const { return combined_; }
    // The copy starts with both progress flags false, so it marks and combines its own tree rather
    // than counting as already combined.
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<BatchingMono>(); }
    std::string_view typeName() const override { return kTypeName; }

private:
    bool marked_ = false, combined_ = false;
};

class TimeScaleMono : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "TimeScaleMono";
    // Static, so it can be called without an instance. The component has no fields, which is why
    // clone() has nothing to copy.
    static void setTimeScale(float scale);
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<TimeScaleMono>(); }
    std::string_view typeName() const override { return kTypeName; }
};

// Plain data: no lifecycle hook is overridden, so these values take effect only through code that
// reads them.
class PointMono : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "PointMono";
    int _action = 0;
    float _time = 0, _power = 0, _delay = 0, _moveDelay = 0;
    std::string _effect;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Also without lifecycle hooks: attaching it changes nothing until other code reads the fields or
// calls resetName().
class IRecycle : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "IRecycle";
    std::string poolName;
    int rootType = 0, inPoolMaxNum = 6, stateMillSecs = 60000, stateMinNum = 0;
    void resetName();
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Registers every component above with its template field reader.
void registerEffectComponentTypes();

}  // namespace TamloGame
