/*
 * Implements scene components that time, scale, move, turn, batch or hide effects, along with the
 * JSON readers that configure them. A reader fills a prototype's fields; clone then copies the
 * settings, and remapReferences turns references to the prototype's nodes into references to the
 * copy's. Run-time state such as countdowns, cached components and start positions is mostly left
 * out of clone, so each copy builds its own. registerEffectComponentTypes ties each type name to
 * its table of field readers and has to run before such data is read.
 */
#include "framework/units/effect_components.h"

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "framework/core/util.h"
#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/particle_system.h"
#include "platform/engine/assets/renderer.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/static_batching.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Transform;
using engine::Vector3;

namespace {
// Depth-first, parent before its children, and t itself is not tested. A match does not stop the
// descent, so a matching node inside another match is listed too, right after it or its earlier
// descendants. ApplyEffectHide relies on this order when it keeps only the first few.
void collectNamed(Transform* t, const std::string& name, std::vector<Transform*>& out) {
    for (Transform* c : t->children()) {
        if (c->sceneObject()->name() == name) out.push_back(c);
        collectNamed(c, name, out);
    }
}
}  // namespace

// ---- EffectHelper -------------------------------------------------------------------------------

std::vector<Transform*> EffectHelper::resolve(const std::vector<NodeRef>& refs) const {
    // References whose node is gone are skipped, so the result can be shorter than refs and its
    // indexes need not match.
    std::vector<Transform*> out;
    for (const NodeRef& r : refs)
        if (Transform* t = r.get()) out.push_back(t);
    return out;
}

// Raises _second to the time the slowest particle system below this object needs, delay included.
// It never lowers it: with systems of 0.5 + 1 and 1 + 3 seconds, a _second of 2 becomes 4, while a
// _second of 5 stays.
void EffectHelper::ApplyHandler() {
    if (!sceneObject()) return;
    float longest = 0;
    for (engine::ParticleSystem* ps : sceneObject()->getComponentsInChildren<engine::ParticleSystem>(true))
        longest = std::max(longest, ps->startDelay + ps->duration);
    if (longest > _second) _second = longest;
}

void EffectHelper::ApplyEffectHide() {
    if (!transform()) return;
    std::vector<Transform*> found;
    collectNamed(transform(), "effect_1", found);
    effectLod1.clear();
    // The index is compared as an int so that a zero or negative Effect_1Num yields an empty list;
    // compared as size_t, a negative limit would turn into a huge one.
    for (size_t i = 0; i < found.size() && static_cast<int>(i) < Effect_1Num; ++i) effectLod1.emplace_back(found[i]);
}

// The node references copied here still name the source's nodes until remapReferences has run on
// the copy. The two apply flags are not carried over.
std::unique_ptr<engine::Component> EffectHelper::clone() const {
    auto c = std::make_unique<EffectHelper>();
    c->_second = _second;
    c->Effect_1Num = Effect_1Num;
    c->effectLod1 = effectLod1;
    c->originalScale = originalScale;
    c->specialEffect1 = specialEffect1;
    c->specialEffect2 = specialEffect2;
    c->specialEffectTime = specialEffectTime;
    c->attackPoint = attackPoint;
    return c;
}

// Each new NodeRef member that may point inside the copied tree has to be added here as well as in
// clone, or the copy would keep driving the source's node.
void EffectHelper::remapReferences(const engine::CopyMap& map) {
    for (auto* list : {&effectLod1, &specialEffect1, &specialEffect2})
        for (NodeRef& r : *list) map.remap(r);
    map.remap(attackPoint);
}

// ---- EffectProcessHelper ------------------------------------------------------------------------

void EffectProcessHelper::restart() {
    // Hides each node and reloads both countdowns from the configured times, which tick never
    // changes, so the same timeline can be replayed any number of times.
    for (EffectInfo& e : effectInfoList) {
        if (Transform* t = e.trans.get()) t->sceneObject()->setActive(false);
        e.hasStart = e.hasEnd = false;
        e.startTemp = e.startTime;
        e.endTemp = e.endTime;
    }
}

// Both countdowns run side by side from the restart, so endTime is counted from there and not from
// the moment the node appears: startTime 0.5 and endTime 2 show it for about 1.5 seconds. With an
// endTime below startTime the hide comes first, and the node then stays shown until the next
// restart.
void EffectProcessHelper::tick(float dt) {
    for (EffectInfo& e : effectInfoList) {
        Transform* t = e.trans.get();
        if (!e.hasStart) {
            e.startTemp -= dt;
            if (e.startTemp <= 0) {
                // The flag is set even when the node is gone, so the entry fires once per restart
                // and its countdown stops.
                e.hasStart = true;
                if (t) t->sceneObject()->setActive(true);
            }
        }
        // Tested after the start, so when one long frame passes both times the node is switched on
        // and then off, and ends hidden.
        if (!e.hasEnd) {
            e.endTemp -= dt;
            if (e.endTemp <= 0) {
                e.hasEnd = true;
                if (t) t->sceneObject()->setActive(false);
            }
        }
    }
}

void EffectProcessHelper::update() { tick(engine::Time::deltaTime()); }

// Rebuilds the list with one entry per direct child, in child order. Times set earlier are lost,
// because each entry starts from the EffectInfo defaults.
void EffectProcessHelper::SetData() {
    effectInfoList.clear();
    if (!transform()) return;
    for (Transform* c : transform()->children()) {
        EffectInfo e;
        e.trans = c;
        effectInfoList.push_back(std::move(e));
    }
}

std::unique_ptr<engine::Component> EffectProcessHelper::clone() const {
    auto c = std::make_unique<EffectProcessHelper>();
    // Only the node and the configured times are copied; countdowns and flags keep their defaults,
    // so a copy made halfway through a run does not inherit its progress. The order of entries
    // must be kept, since the setters made by the field reader address them by index.
    for (const EffectInfo& e : effectInfoList) {
        EffectInfo n;
        n.trans = e.trans;
        n.startTime = e.startTime;
        n.endTime = e.endTime;
        c->effectInfoList.push_back(std::move(n));
    }
    return c;
}

void EffectProcessHelper::remapReferences(const engine::CopyMap& map) {
    for (EffectInfo& e : effectInfoList) map.remap(e.trans);
}

// ---- EffectScaleHelper --------------------------------------------------------------------------

void EffectScaleHelper::awake() {
    // Looks the components up once, on this object only and not on its children. clone leaves
    // these references out, so each copy finds its own here.
    _trans = transform();
    if (engine::SceneObject* o = sceneObject()) {
        _ps = o->getComponent<engine::ParticleSystem>();
        _psr = o->getComponent<engine::ParticleSystemRenderer>();
    }
}

// The value replaces the old one and is not multiplied into it: calling with 2 twice leaves 2. The
// mode picks the single property that is written, and Non only records the value.
void EffectScaleHelper::setScale(float scale) {
    _scale = scale;
    switch (_scaleMode) {
        case EffectScaleMode::Transform_scale:
            // Falls back to the live transform when awake has not cached one yet. The particle
            // modes have no such fallback and write nothing without their cached component.
            if (Transform* t = _trans.get() ? _trans.get() : transform()) t->setLocalScale({scale, scale, scale});
            break;
        case EffectScaleMode::PS_startSize:
            if (engine::ParticleSystem* ps = _ps.get()) ps->startSize = scale;
            break;
        case EffectScaleMode::PS_lengthScale:
            if (engine::ParticleSystemRenderer* r = _psr.get()) r->lengthScale = scale;
            break;
        case EffectScaleMode::Non: break;
    }
}

std::unique_ptr<engine::Component> EffectScaleHelper::clone() const {
    auto c = std::make_unique<EffectScaleHelper>();
    c->_scale = _scale;
    c->_scaleMode = _scaleMode;
    return c;
}

// ---- EffectUpdateHelper -------------------------------------------------------------------------

void EffectUpdateHelper::setFollow(Transform* target) {
    // Cleared before the null test, so passing null ends the following.
    _followTrans.reset();
    if (!target) return;
    const std::string& own = name();
    for (Transform* c : target->children())
        if (c->sceneObject()->name() == own) {
            _followTrans = c;
            return;
        }
    _followTrans = target;
}

void EffectUpdateHelper::lateUpdate() {
    Transform* f = _followTrans.get();
    // Once the followed node is gone the object simply stays where it was last placed.
    if (!f) return;
    transform()->setPosition(f->position());
    if (_updateMode == EffectUpdateMode::POSITION_ROTATION) transform()->setRotation(f->rotation());
}

// The followed node is not copied; a copy stands still until setFollow is called on it.
std::unique_ptr<engine::Component> EffectUpdateHelper::clone() const {
    auto c = std::make_unique<EffectUpdateHelper>();
    c->_updateMode = _updateMode;
    return c;
}

// ---- AutoLookMono, LookAtTarget -----------------------------------------------------------------

void AutoLookMono::update() {
    // The camera is looked up on first need and again each frame until one exists. After that the
    // reference is kept while it holds, so a later change of the main camera is not noticed.
    if (!_target) {
        engine::Camera* cam = engine::Camera::main();
        if (!cam) return;  // no main camera: nothing to face this frame
        _target = cam->transform();
    }
    if (Transform* t = _target.get()) transform()->lookAt(t->position());
}

void LookAtTarget::ApplyHandler() {
    if (Transform* t = _target.get()) transform()->lookAt(t->position());
}

std::unique_ptr<engine::Component> LookAtTarget::clone() const {
    auto c = std::make_unique<LookAtTarget>();
    c->_target = _target;
    return c;
}

void LookAtTarget::remapReferences(const engine::CopyMap& map) { map.remap(_target); }

// ---- AutoMoveAndRotate --------------------------------------------------------------------------

void AutoMoveAndRotate::begin() {
    if (begun_) return;
    begun_ = true;
    startPos = transform()->position();
}

void AutoMoveAndRotate::start() { begin(); }

void AutoMoveAndRotate::SetDate(float rotateS, float moveS, float moveL, bool isUp) {
    _rotateSpeed = rotateS;
    _moveSpeed = moveS;
    _moveLength = moveL;
    _isUp = isUp;
    begin();
    // Goes back to the anchor, so that repeated calls with new values do not drift away from the
    // first position.
    transform()->setPosition(startPos);
}

// Speeds are per second and scaled by dt. The turn is applied first and on each call; the vertical
// movement follows only if it is switched on.
void AutoMoveAndRotate::step(float dt) {
    begin();
    Transform* t = transform();
    const engine::Quaternion turn =
        engine::Quaternion::fromEuler({_rotateSpeedX * dt, _rotateSpeed * dt, _rotateSpeedZ * dt});
    t->setRotation(turn * t->rotation());
    // Written as a negated test so that a NaN speed also stops here, along with zero and negative
    // ones.
    if (!(_moveSpeed > 0)) return;
    // Read afresh each step, so x and z moved by other code are kept; only y is tied to the
    // anchor.
    Vector3 p = t->position();
    // The band reaches half of _moveLength to each side of startPos.y, and eps is a hundredth of
    // that half. With startPos.y 5 and _moveLength 2, it turns downwards from about 5.99 and
    // upwards again from about 4.01. The call that turns does not move the object.
    const float half = _moveLength / 2, eps = _moveLength / 200;
    // "At or beyond" the turning point: a step that overshoots the band still turns back.
    if (_isUp) {
        if (startPos.y + half - p.y <= eps) {
            _isUp = false;
            return;
        }
        p.y += _moveSpeed * dt;
    } else {
        if (p.y - (startPos.y - half) <= eps) {
            _isUp = true;
            return;
        }
        p.y -= _moveSpeed * dt;
    }
    t->setPosition(p);
}

void AutoMoveAndRotate::update() { step(engine::Time::deltaTime()); }

// begun_ and startPos stay at their defaults, so the copy takes its anchor from its own position
// and not from the source's.
std::unique_ptr<engine::Component> AutoMoveAndRotate::clone() const {
    auto c = std::make_unique<AutoMoveAndRotate>();
    c->_rotateSpeed = _rotateSpeed;
    c->_rotateSpeedX = _rotateSpeedX;
    c->_rotateSpeedZ = _rotateSpeedZ;
    c->_moveSpeed = _moveSpeed;
    c->_moveLength = _moveLength;
    c->_isUp = _isUp;
    return c;
}

// ---- SimpleLODMono ------------------------------------------------------------------------------

void SimpleLODMono::tick() {
    // Without a main camera nothing is counted, cached or switched, and the last state stays.
    engine::Camera* cam = engine::Camera::main();
    if (!cam) return;
    // The lists are gathered once, on the first call that finds a camera. Renderers or animators
    // added below this object later are not switched.
    if (!cached_) {
        cached_ = true;
        for (engine::Renderer* r : sceneObject()->getComponentsInChildren<engine::Renderer>(true)) _renders.emplace_back(r);
        for (engine::Animator* a : sceneObject()->getComponentsInChildren<engine::Animator>(true))
            _animators.emplace_back(a);
    }
    // After a measurement the next four calls return here and the fifth measures again, which
    // saves work but delays a switch by up to five calls.
    if (++_currentFrameCounter < 5) return;
    _currentFrameCounter = 0;
    const Vector3 a = transform()->position(), b = cam->transform()->position();
    // Height is left out: offsets of 3 in x and 4 in z give a distance of 5 however far above the
    // camera is.
    const float dx = a.x - b.x, dz = a.z - b.z;
    _distance = std::sqrt(dx * dx + dz * dz);
    // Strictly less, so an object exactly at _enableDistance counts as not visible.
    _isVisible = _distance < _enableDistance;
    // Acts only on a change. The initial value of _setEnable therefore stands for the state the
    // object is assumed to be in before the first measurement.
    if (_isVisible == _setEnable) return;
    _setEnable = _isVisible;
    apply(_isVisible);
}

// Works in one of two ways: with _forAnimator set only the animators are told and the renderers
// are left alone, otherwise the renderers are switched on or off.
void SimpleLODMono::apply(bool visible) {
    if (_forAnimator) {
        const int32_t on = engine::Animator::stringToHash("on");
        for (auto& ref : _animators) {
            engine::Animator* an = ref.get();
            if (!an) continue;
            // Enabled in both directions, since the animator also has to play the state for being
            // out of range.
            an->setEnabled(true);
            // Having "on" in layer 0 marks an animator as made for this switch; "off" is then
            // played without a test of its own. Other animators get the first layer's default
            // state on each change, whatever the value of visible.
            if (an->hasState(0, on)) {
                an->play(visible ? "on" : "off");
            } else if (an->controller() && !an->controller()->layers.empty()) {
                an->play(an->controller()->layers[0].defaultState);
            }
        }
        return;
    }
    for (auto& ref : _renders)
        if (engine::Renderer* r = ref.get()) r->setEnabled(visible);
}

// Copies the two settings only. The cached lists point at the source's children, so the copy must
// collect its own on its first tick.
std::unique_ptr<engine::Component> SimpleLODMono::clone() const {
    auto c = std::make_unique<SimpleLODMono>();
    c->_enableDistance = _enableDistance;
    c->_forAnimator = _forAnimator;
    return c;
}

// ---- ParticleLayer, BatchingMono, TimeScaleMono, PointMono, IRecycle ----------------------------

void ParticleLayer::awake() {
    // Touches the renderer on this object alone; ApplyAllChildSortOrder does the same for the
    // levels below.
    if (auto* r = sceneObject()->getComponent<engine::Renderer>()) r->setSortingOrder(OrderInLayer);
}

// Sets the order on all descendants but not on tran itself. A child without a renderer is still
// descended into, because renderers may sit below it.
void ParticleLayer::ApplyAllChildSortOrder(Transform* tran) {
    if (!tran) return;
    for (Transform* c : tran->children()) {
        if (auto* r = c->sceneObject()->getComponent<engine::Renderer>()) r->setSortingOrder(OrderInLayer);
        ApplyAllChildSortOrder(c);
    }
}

std::unique_ptr<engine::Component> ParticleLayer::clone() const {
    auto c = std::make_unique<ParticleLayer>();
    c->OrderInLayer = OrderInLayer;
    return c;
}

void BatchingMono::start() {
    engine::StaticBatchingUtility::setStaticRecursive(sceneObject(), true);
    marked_ = true;
}

void BatchingMono::lateUpdate() {
    // Combining waits until start has marked the tree as static and then happens once; objects
    // added afterwards are not combined by this component.
    if (!marked_ || combined_) return;
    combined_ = true;
    engine::StaticBatchingUtility::combine(sceneObject());
}

// The scale belongs to the engine's clock and not to this object, so it stays in force after the
// component is gone. The logged value has six decimals, such as "0.500000" for 0.5.
void TimeScaleMono::setTimeScale(float scale) {
    TamloFramework::Utility::Util::LogWarning(std::to_string(scale));
    engine::Time::setTimeScale(scale);
}

std::unique_ptr<engine::Component> PointMono::clone() const {
    auto c = std::make_unique<PointMono>();
    c->_action = _action;
    c->_time = _time;
    c->_power = _power;
    c->_delay = _delay;
    c->_moveDelay = _moveDelay;
    c->_effect = _effect;
    return c;
}

void IRecycle::resetName() { poolName = name(); }

// The pool name is carried over as stored, not taken from the copy's own name; resetName has to be
// called to bring the two into line.
std::unique_ptr<engine::Component> IRecycle::clone() const {
    auto c = std::make_unique<IRecycle>();
    c->poolName = poolName;
    c->rootType = rootType;
    c->inPoolMaxNum = inPoolMaxNum;
    c->stateMillSecs = stateMillSecs;
    c->stateMinNum = stateMinNum;
    return c;
}

// ---- template field readers ---------------------------------------------------------------------

namespace {

using Json = nlohmann::json;

// The finite test follows the narrowing to float, so 1e39, a valid double, is refused because it
// becomes infinite. By then out has already been written.
bool num(const Json& v, float& out) {
    if (!v.is_number()) return false;
    out = v.get<float>();
    return std::isfinite(out);
}
// Accepts JSON integers only: 3.0 is stored as a floating-point number and is refused.
bool integer(const Json& v, int& out) {
    if (!v.is_number_integer()) return false;
    out = v.get<int>();
    return true;
}
bool boolean(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}
bool text(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
// Takes exactly three numbers and tests them all before writing, so out is untouched when the
// value is refused.
bool vec3(const Json& v, Vector3& out) {
    if (!v.is_array() || v.size() != 3) return false;
    for (const auto& x : v)
        if (!x.is_number()) return false;
    out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
    return true;
}
// {"node": "a/b"} (below the copy's root) or null for none: the engine binds each copy's field.
template <class T>
bool node(const Json& v, engine::NodeRefs& refs, NodeRef T::*field) {
    // The setter receives the copy to be bound, not the prototype, and captures the member pointer
    // by value because it may run after this call has returned.
    return refs.read<T>(v, [field](T& c, Transform* t) { c.*field = t; });
}
// A list of them; the prototype holds one empty slot per entry, so copies keep their order.
template <class T>
bool nodes(T& proto, const Json& v, engine::NodeRefs& refs, std::vector<NodeRef> T::*field) {
    if (!v.is_array()) return false;
    (proto.*field).assign(v.size(), NodeRef());
    // Each entry gets a setter with its own index. For a node, null and another node the slots are
    // 0, 1 and 2, so the last node lands in slot 2 and the gap remains.
    for (size_t i = 0; i < v.size(); ++i) {
        if (!refs.read<T>(v[i], [field, i](T& c, Transform* t) {
                // The copy's list is checked again when the setter runs, since it may no longer
                // have the length that was read here.
                if (i < (c.*field).size()) (c.*field)[i] = t;
            })) {
            return false;
        }
    }
    return true;
}

// Maps a field name to the function that reads its value into the component; false means the value
// is refused.
template <class T>
using FieldTable = std::map<std::string, std::function<bool(T&, const Json&, engine::NodeRefs&)>, std::less<>>;

// Builds a strict reader: an unknown key or a refused value fails the whole component, while a key
// left out keeps the member's default. Fields read before the failure stay written. The name and
// table are captured by value, as the reader outlives this call.
template <class T>
engine::ComponentFields::NodeReader tableReader(std::string typeName, FieldTable<T> table) {
    return engine::ComponentFields::NodeReader([typeName, table](engine::Component& c, const Json& fields,
                                                                 const engine::AssetResolver&, engine::NodeRefs& refs,
                                                                 std::string& error) {
        auto* t = dynamic_cast<T*>(&c);
        // The comma operator stores the message and then yields false, which is what gets
        // returned.
        if (!t || !fields.is_object()) return error = typeName + " fields are no object", false;
        for (const auto& [key, v] : fields.items()) {
            auto it = table.find(key);
            // An unknown key and a value of the wrong kind share this one message.
            if (it == table.end() || !it->second(*t, v, refs)) return error = typeName + " has no field " + key + " of that kind", false;
        }
        return true;
    });
}

// The component type and its field reader are tested separately, so a type registered elsewhere
// still gets a reader here, and calling again replaces neither.
template <class T>
void add(FieldTable<T> table) {
    const std::string name(T::kTypeName);
    if (!engine::ComponentRegistry::isRegistered(name)) engine::ComponentRegistry::registerType<T>(name);
    if (!engine::ComponentFields::reader(name)) engine::ComponentFields::registerReader(name, tableReader<T>(name, std::move(table)));
}

}  // namespace

// The strings are the exact keys expected in the data; a key missing from its table makes the
// component fail to load. A new setting therefore needs an entry here and, if copies are to have
// it, a line in clone.
void registerEffectComponentTypes() {
    add<EffectHelper>({
        {"_second", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return num(v, c._second); }},
        {"ApplyNow", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return boolean(v, c.ApplyNow); }},
        {"Effect_1Num", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return integer(v, c.Effect_1Num); }},
        {"ApplyEffect_1", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return boolean(v, c.ApplyEffect_1); }},
        {"effectLod1", [](EffectHelper& c, const Json& v, engine::NodeRefs& r) { return nodes(c, v, r, &EffectHelper::effectLod1); }},
        {"originalScale", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return vec3(v, c.originalScale); }},
        {"specialEffect1", [](EffectHelper& c, const Json& v, engine::NodeRefs& r) { return nodes(c, v, r, &EffectHelper::specialEffect1); }},
        {"specialEffect2", [](EffectHelper& c, const Json& v, engine::NodeRefs& r) { return nodes(c, v, r, &EffectHelper::specialEffect2); }},
        {"specialEffectTime", [](EffectHelper& c, const Json& v, engine::NodeRefs&) { return num(v, c.specialEffectTime); }},
        {"attackPoint", [](EffectHelper&, const Json& v, engine::NodeRefs& r) { return node(v, r, &EffectHelper::attackPoint); }},
    });
    add<EffectProcessHelper>({
        {"effectInfoList",
         [](EffectProcessHelper& c, const Json& v, engine::NodeRefs& refs) {
             if (!v.is_array()) return false;
             c.effectInfoList.clear();
             for (const auto& e : v) {
                 EffectProcessHelper::EffectInfo info;
                 // Taken before the entry is pushed, so it equals the index the entry will have: 2
                 // for the third one. The setter uses it to find the same entry in the copy.
                 const size_t i = c.effectInfoList.size();
                 // "trans" must be present in each entry, while the two times may be left out and
                 // then keep the EffectInfo defaults.
                 if (!e.is_object() || !e.contains("trans") ||
                     !refs.read<EffectProcessHelper>(e["trans"], [i](EffectProcessHelper& copy, Transform* t) {
                         if (i < copy.effectInfoList.size()) copy.effectInfoList[i].trans = t;
                     })) {
                     return false;
                 }
                 if (e.contains("startTime") && !num(e["startTime"], info.startTime)) return false;
                 if (e.contains("endTime") && !num(e["endTime"], info.endTime)) return false;
                 c.effectInfoList.push_back(std::move(info));
             }
             return true;
         }},
    });
    add<EffectScaleHelper>({
        {"_scale", [](EffectScaleHelper& c, const Json& v, engine::NodeRefs&) { return num(v, c._scale); }},
        {"_scaleMode",
         [](EffectScaleHelper& c, const Json& v, engine::NodeRefs&) {
             int m = 0;
             // Checked before the cast so that no value outside the four modes reaches setScale's
             // switch: -1 and 4 are refused.
             if (!integer(v, m) || m < 0 || m > 3) return false;
             c._scaleMode = static_cast<EffectScaleMode>(m);
             return true;
         }},
    });
    add<EffectUpdateHelper>({
        {"_updateMode",
         [](EffectUpdateHelper& c, const Json& v, engine::NodeRefs&) {
             int m = 0;
             // Only 0 and 1 are valid here; 2 is refused and fails the component.
             if (!integer(v, m) || m < 0 || m > 1) return false;
             c._updateMode = static_cast<EffectUpdateMode>(m);
             return true;
         }},
    });
    // An empty table still registers the type, but its data must be an object without keys.
    add<AutoLookMono>({});
    add<LookAtTarget>({
        {"_target", [](LookAtTarget&, const Json& v, engine::NodeRefs& r) { return node(v, r, &LookAtTarget::_target); }},
        {"ApplyNow", [](LookAtTarget& c, const Json& v, engine::NodeRefs&) { return boolean(v, c.ApplyNow); }},
    });
    add<AutoMoveAndRotate>({
        {"_rotateSpeed", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return num(v, c._rotateSpeed); }},
        {"_rotateSpeedX", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return num(v, c._rotateSpeedX); }},
        {"_rotateSpeedZ", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return num(v, c._rotateSpeedZ); }},
        {"_moveSpeed", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return num(v, c._moveSpeed); }},
        {"_moveLength", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return num(v, c._moveLength); }},
        {"_isUp", [](AutoMoveAndRotate& c, const Json& v, engine::NodeRefs&) { return boolean(v, c._isUp); }},
    });
    // Only the settings can be given in data; the frame counter, distance and current state are
    // worked out in tick.
    add<SimpleLODMono>({
        {"_enableDistance", [](SimpleLODMono& c, const Json& v, engine::NodeRefs&) { return num(v, c._enableDistance); }},
        {"_forAnimator", [](SimpleLODMono& c, const Json& v, engine::NodeRefs&) { return boolean(v, c._forAnimator); }},
    });
    add<ParticleLayer>({
        {"OrderInLayer", [](ParticleLayer& c, const Json& v, engine::NodeRefs&) { return integer(v, c.OrderInLayer); }},
        {"ApplyNow", [](ParticleLayer& c, const Json& v, engine::NodeRefs&) { return boolean(v, c.ApplyNow); }},
        {"ApplyAllChild", [](ParticleLayer& c, const Json& v, engine::NodeRefs&) { return boolean(v, c.ApplyAllChild); }},
    });
    add<BatchingMono>({});
    add<TimeScaleMono>({});
    add<PointMono>({
        {"_action", [](PointMono& c, const Json& v, engine::NodeRefs&) { return integer(v, c._action); }},
        {"_time", [](PointMono& c, const Json& v, engine::NodeRefs&) { return num(v, c._time); }},
        {"_power", [](PointMono& c, const Json& v, engine::NodeRefs&) { return num(v, c._power); }},
        {"_delay", [](PointMono& c, const Json& v, engine::NodeRefs&) { return num(v, c._delay); }},
        {"_moveDelay", [](PointMono& c, const Json& v, engine::NodeRefs&) { return num(v, c._moveDelay); }},
        {"_effect", [](PointMono& c, const Json& v, engine::NodeRefs&) { return text(v, c._effect); }},
    });
    // The limits must be whole numbers, so 2.5 for inPoolMaxNum fails the component and is not
    // rounded.
    add<IRecycle>({
        {"poolName", [](IRecycle& c, const Json& v, engine::NodeRefs&) { return text(v, c.poolName); }},
        {"rootType", [](IRecycle& c, const Json& v, engine::NodeRefs&) { return integer(v, c.rootType); }},
        {"inPoolMaxNum", [](IRecycle& c, const Json& v, engine::NodeRefs&) { return integer(v, c.inPoolMaxNum); }},
        {"stateMillSecs", [](IRecycle& c, const Json& v, engine::NodeRefs&) { return integer(v, c.stateMillSecs); }},
        {"stateMinNum", [](IRecycle& c, const Json& v, engine::NodeRefs&) { return integer(v, c.stateMinNum); }},
    });
}

}  // namespace TamloGame
