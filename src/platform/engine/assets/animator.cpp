/*
 * Runs a layered state machine over a shared, read-only controller parsed from JSON. Each animator
 * keeps its own parameter values and, per layer, a current state and a clip time in seconds. On
 * each frame advance() first lets set triggers switch states, then moves every layer's time, fires
 * the clip events it passed, and loops, follows the next state or stops at the end. Layers of the
 * animator and of the controller are matched by index, so setController() must rebuild them
 * together.
 */
#include "platform/engine/assets/animator.h"

#include <nlohmann/json.hpp>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace engine {

int32_t Animator::stringToHash(std::string_view s) {
    // FNV-1a: stable across runs and platforms, so hashes in scripts and content stay valid.
    uint32_t h = 2166136261u;
    // Read as unsigned char so that bytes above 127 hash alike whether or not the platform's char
    // is signed.
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    // Keeps the bits; hashes from 2147483648 up come out negative.
    return static_cast<int32_t>(h);
}

// Compares hashes only, and the first match wins. The pointer points into the layer definition and
// lives no longer than it.
const AnimatorStateDef* AnimatorLayerDef::find(int32_t hash) const {
    for (const auto& s : states)
        if (s.nameHash == hash) return &s;
    return nullptr;
}

const AnimationClip* AnimatorController::clip(std::string_view name) const {
    for (const auto& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {
// A missing key gives an empty list, but an entry without "trigger" or "to" throws, which
// fromJson() turns into an error. File order is kept because takeTriggers() takes the first entry
// that fits.
std::vector<AnimatorTriggerTransition> readTransitions(const nlohmann::json& j, const char* key) {
    std::vector<AnimatorTriggerTransition> out;
    for (const auto& t : j.value(key, nlohmann::json::array()))
        out.push_back({t.at("trigger").get<std::string>(), t.at("to").get<std::string>()});
    return out;
}
}  // namespace

std::shared_ptr<const AnimatorController> AnimatorController::parse(std::string_view json, std::string& error) {
    // Exceptions are switched off for this call, so bad text comes back as a discarded value.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded()) {
        error = "controller is no JSON";
        return nullptr;
    }
    return fromJson(j, error);
}

// Gives either a complete controller or null with the error set; a half-filled one is dropped.
// Optional fields take defaults, while names are required.
std::shared_ptr<const AnimatorController> AnimatorController::fromJson(const nlohmann::json& j, std::string& error) {
    if (!j.is_object()) {
        error = "controller is no object";
        return nullptr;
    }
    auto c = std::make_shared<AnimatorController>();
    try {
        for (const auto& p : j.value("parameters", nlohmann::json::array())) {
            AnimatorParameter ap;
            const std::string type = p.value("type", "float");
            if (type == "float") {
                ap.type = AnimatorParameter::Type::Float;
                ap.f = p.value("default", 0.0f);
            } else if (type == "int") {
                ap.type = AnimatorParameter::Type::Int;
                ap.i = p.value("default", 0);
            } else if (type == "bool") {
                ap.type = AnimatorParameter::Type::Bool;
                ap.b = p.value("default", false);
            } else if (type == "trigger") {
                ap.type = AnimatorParameter::Type::Trigger;
            } else {
                error = "parameter type " + type + " unknown";
                return nullptr;
            }
            // A repeated name replaces the earlier parameter, type included.
            c->parameters[p.at("name").get<std::string>()] = ap;
        }
        for (const auto& cl : j.value("clips", nlohmann::json::array())) {
            AnimationClip clip;
            clip.name = cl.at("name").get<std::string>();
            clip.frameRate = cl.value("frameRate", 30.0f);
            clip.length = cl.value("length", 1.0f);
            for (const auto& e : cl.value("events", nlohmann::json::array())) {
                AnimationEvent ev;
                ev.time = e.value("time", 0.0f);
                ev.functionName = e.value("function", "dispatchEvent");
                ev.stringParameter = e.value("string", "");
                ev.floatParameter = e.value("float", 0.0f);
                ev.intParameter = e.value("int", 0);
                clip.events.push_back(std::move(ev));
            }
            c->clips.push_back(std::move(clip));
        }
        for (const auto& l : j.value("layers", nlohmann::json::array())) {
            AnimatorLayerDef layer;
            layer.name = l.value("name", "Base Layer");
            layer.defaultState = l.value("defaultState", "");
            for (const auto& s : l.value("states", nlohmann::json::array())) {
                AnimatorStateDef st;
                st.name = s.at("name").get<std::string>();
                // Hashed once here, so later searches compare integers.
                st.nameHash = Animator::stringToHash(st.name);
                st.clip = s.value("clip", "");
                st.speed = s.value("speed", 1.0f);
                st.loop = s.value("loop", true);
                st.next = s.value("next", "");
                st.transitions = readTransitions(s, "transitions");
                layer.states.push_back(std::move(st));
            }
            layer.anyState = readTransitions(l, "anyState");
            c->layers.push_back(std::move(layer));
        }
    } catch (const nlohmann::json::exception& e) {
        // Missing required fields and values of the wrong type both end up here.
        error = e.what();
        return nullptr;
    }
    return c;
}

// Discards all progress: parameters return to the controller's defaults and every layer to its
// starting state. A null controller leaves no parameters and no layers.
void Animator::setController(std::shared_ptr<const AnimatorController> c) {
    controller_ = std::move(c);
    // Copied, because the controller is shared and const while each animator changes its own
    // values.
    params_ = controller_ ? controller_->parameters : decltype(params_){};
    layers_.assign(controller_ ? controller_->layers.size() : 0, LayerState{});
    for (size_t i = 0; i < layers_.size(); ++i) {
        const auto& def = controller_->layers[i];
        const AnimatorStateDef* s = def.find(stringToHash(def.defaultState));
        // A default state that is missing or misspelled falls back to the first one. A layer
        // without states keeps a null state, which the other methods test for.
        if (!s && !def.states.empty()) s = &def.states.front();
        layers_[i].state = s;
    }
    playing_ = true;
}

// Converts a fraction of the clip into seconds: 0.5 in a clip of length 2 gives 1. Needs a
// controller, and fires no events for the part it skips.
void Animator::enter(LayerState& ls, const AnimatorStateDef* def, float normalizedTime) {
    ls.state = def;
    const AnimationClip* clip = controller_->clip(def->clip);
    ls.time = clip ? normalizedTime * clip->length : 0;
}

// An unknown layer or state is ignored and the current one goes on. Naming the state that is
// already current restarts it at normalizedTime.
void Animator::play(int32_t stateHash, int layer, float normalizedTime) {
    if (!controller_ || layer < 0 || layer >= static_cast<int>(layers_.size())) return;
    const AnimatorStateDef* def = controller_->layers[static_cast<size_t>(layer)].find(stateHash);
    if (!def) return;
    enter(layers_[static_cast<size_t>(layer)], def, normalizedTime);
    playing_ = true;
}

bool Animator::hasState(int layer, int32_t stateHash) const {
    if (!controller_ || layer < 0 || layer >= static_cast<int>(controller_->layers.size())) return false;
    return controller_->layers[static_cast<size_t>(layer)].find(stateHash) != nullptr;
}

const AnimatorStateDef* Animator::currentStateDef(int layer) const {
    if (layer < 0 || layer >= static_cast<int>(layers_.size())) return nullptr;
    return layers_[static_cast<size_t>(layer)].state;
}

AnimatorStateInfo Animator::currentState(int layer) const {
    AnimatorStateInfo info;
    const AnimatorStateDef* s = currentStateDef(layer);
    if (!s) return info;
    info.shortNameHash = s->nameHash;
    info.loop = s->loop;
    // A current state exists only while a controller is set, so controller_ needs no test of its
    // own here.
    const AnimationClip* clip = controller_->clip(s->clip);
    if (clip && clip->length > 0) {
        info.length = clip->length;
        // A time of 0.5 in a clip of length 2 gives 0.25. Finished turns of a loop are not
        // counted, because advance() wraps the time.
        info.normalizedTime = layers_[static_cast<size_t>(layer)].time / clip->length;
    }
    return info;
}

AnimatorParameter* Animator::param(std::string_view name) {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}
const AnimatorParameter* Animator::param(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
}

// The typed accessors do not convert: writing to an unknown name or one of another type does
// nothing, and reading it gives zero or false.
void Animator::setFloat(std::string_view name, float v) {
    if (auto* p = param(name); p && p->type == AnimatorParameter::Type::Float) p->f = v;
}
float Animator::getFloat(std::string_view name) const {
    const auto* p = param(name);
    return p && p->type == AnimatorParameter::Type::Float ? p->f : 0.0f;
}
void Animator::setBool(std::string_view name, bool v) {
    if (auto* p = param(name); p && p->type == AnimatorParameter::Type::Bool) p->b = v;
}
bool Animator::getBool(std::string_view name) const {
    const auto* p = param(name);
    return p && p->type == AnimatorParameter::Type::Bool && p->b;
}
void Animator::setInteger(std::string_view name, int32_t v) {
    if (auto* p = param(name); p && p->type == AnimatorParameter::Type::Int) p->i = v;
}
int32_t Animator::getInteger(std::string_view name) const {
    const auto* p = param(name);
    return p && p->type == AnimatorParameter::Type::Int ? p->i : 0;
}

// Shares the field b with Bool parameters, and the type test keeps the two apart. The trigger
// stays set over frames until a transition takes it or resetTrigger() clears it.
void Animator::setTrigger(std::string_view name) {
    if (auto* p = param(name); p && p->type == AnimatorParameter::Type::Trigger) p->b = true;
}
void Animator::resetTrigger(std::string_view name) {
    if (auto* p = param(name); p && p->type == AnimatorParameter::Type::Trigger) p->b = false;
}
bool Animator::isTriggerSet(std::string_view name) const {
    const auto* p = param(name);
    return p && p->type == AnimatorParameter::Type::Trigger && p->b;
}

// Moves each layer by at most one transition per call.
void Animator::takeTriggers() {
    for (size_t i = 0; i < layers_.size(); ++i) {
        LayerState& ls = layers_[i];
        const AnimatorLayerDef& def = controller_->layers[i];
        auto take = [&](const std::vector<AnimatorTriggerTransition>& list) {
            for (const auto& t : list) {
                AnimatorParameter* p = param(t.trigger);
                if (!p || p->type != AnimatorParameter::Type::Trigger || !p->b) continue;
                const AnimatorStateDef* to = def.find(stringToHash(t.to));
                // A target that this layer lacks leaves the trigger set, so a later entry or layer
                // can still use it.
                if (!to) continue;
                // Cleared at once, so one trigger moves one layer: if layers 0 and 1 both list it
                // and layer 0 takes it, layer 1 no longer sees it.
                p->b = false;
                enter(ls, to, 0);
                return true;
            }
            return false;
        };
        // The current state's own transitions come first; the any-state list is tried only when
        // none of them was taken.
        if (ls.state && take(ls.state->transitions)) continue;
        take(def.anyState);
    }
}

// Covers the span after from up to and including to, so an event on a frame boundary is not sent
// twice: with steps 0 to 0.1 and 0.1 to 0.2, an event at 0.1 fires in the first only.
void Animator::fireEvents(const AnimationClip& clip, float from, float to) {
    if (clip.events.empty()) return;
    engine::SceneObject* so = sceneObject();
    if (!so) return;
    std::vector<const AnimationEvent*> crossed;
    for (const auto& e : clip.events)
        if (e.time > from && e.time <= to) crossed.push_back(&e);
    // The open lower end would leave out events at time 0, so they are added when the span starts
    // there, ahead of the others.
    if (from == 0 && to >= 0)
        for (const auto& e : clip.events)
            if (e.time == 0) crossed.insert(crossed.begin(), &e);
    if (crossed.empty()) return;
    auto receivers = so->getComponents<IAnimationEventReceiver>();
    for (const AnimationEvent* e : crossed)
        for (auto* r : receivers) r->onAnimationEvent(*e);
}

void Animator::advance(float dt) {
    if (!controller_ || !playing_) return;
    // Done before time moves, so a newly entered state already advances by this frame's dt.
    takeTriggers();
    for (LayerState& ls : layers_) {
        if (!ls.state) continue;
        const AnimationClip* clip = controller_->clip(ls.state->clip);
        // A state without a clip, or with one of no length, has no end and never follows its next
        // state; only a trigger, play() or a new controller leaves it.
        if (!clip || clip->length <= 0) continue;
        const float step = dt * speed_ * ls.state->speed;
        // Zero or negative speed holds the layer still and fires nothing.
        if (step <= 0) continue;
        float from = ls.time;
        float to = from + step;
        if (to < clip->length) {
            fireEvents(*clip, from, to);
            ls.time = to;
            continue;
        }
        // The rest of the turn comes first. With length 1, time 0.9 and a step of 0.3, this covers
        // 0.9 to 1, and a looping state then continues from 0 to 0.2.
        fireEvents(*clip, from, clip->length);
        if (ls.state->loop) {
            // Wrapped: the events of the next turn up to the new time (one wrap per frame).
            ls.time = std::fmod(to, clip->length);
            fireEvents(*clip, 0, ls.time);
        } else if (!ls.state->next.empty()) {
            // The layer's index is its offset in the contiguous vector. The next state starts at
            // 0, so the part of the step beyond the clip's end is dropped.
            const AnimatorLayerDef& def = controller_->layers[static_cast<size_t>(&ls - layers_.data())];
            if (const AnimatorStateDef* n = def.find(stringToHash(ls.state->next)))
                enter(ls, n, 0);
            else
                ls.time = clip->length;
        } else {
            // Resting on the length makes later spans empty, so events at the end do not repeat.
            ls.time = clip->length;
        }
    }
}

void Animator::lateUpdate() { advance(engine::Time::deltaTime()); }

// The copy shares the controller but starts with default parameters and states; only the speed is
// carried over.
std::unique_ptr<Component> Animator::clone() const {
    auto c = std::make_unique<Animator>();
    c->setController(controller_);
    c->speed_ = speed_;
    return c;
}

}  // namespace engine
