/*
 * Plays named states one at a time by moving a clock in each state. play() rewinds the chosen
 * state and enables it alone, update() feeds the frame time to advance(), and advance() wraps the
 * clock or disables the state at its end. The enabled flag is the only record of what is playing.
 * A JSON reader fills the states and the autoplay settings, and awake() then starts the default
 * state.
 */
#include "platform/engine/assets/animation.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/engine/assets/scene_template.h"
#include "platform/engine/time.h"

namespace engine {

// The first state wins when names repeat. The pointer points into the vector, so adding states may
// invalidate it.
AnimationState* Animation::state(std::string_view name) {
    for (auto& s : states)
        if (s.name == name) return &s;
    return nullptr;
}

bool Animation::play(std::string_view name) {
    // Looked up before anything is disabled, so an unknown name leaves the current state playing.
    AnimationState* s = state(name);
    if (!s) return false;
    for (auto& o : states) o.enabled = false;
    s->enabled = true;
    s->time = 0;
    return true;
}

void Animation::stop() {
    for (auto& s : states) {
        s.enabled = false;
        s.time = 0;
    }
}

const AnimationState* Animation::playing() const {
    for (const auto& s : states)
        if (s.enabled) return &s;
    return nullptr;
}

bool Animation::isPlaying() const { return playing() != nullptr; }

void Animation::advance(float dt) {
    for (auto& s : states) {
        // Written as negated comparisons so that NaN is skipped too. A speed of 0 freezes the
        // state while it still counts as playing.
        if (!s.enabled || !(dt > 0) || !(s.speed > 0)) continue;
        s.time += dt * s.speed;
        if (s.time < s.length) continue;
        if (s.loop && s.length > 0) {
            // Drops any number of whole turns: at length 1, a time of 3.25 becomes 0.25. The
            // length test above keeps fmod from dividing by zero.
            s.time = std::fmod(s.time, s.length);
        } else {
            // The clock rests exactly on the end, while isPlaying() turns false.
            s.time = s.length;
            s.enabled = false;
        }
    }
}

void Animation::awake() {
    if (playAutomatically && !defaultState.empty()) play(defaultState);
}

void Animation::update() { advance(Time::deltaTime()); }

std::unique_ptr<Component> Animation::clone() const {
    auto c = std::make_unique<Animation>();
    c->states = states;
    // The copy starts rewound with nothing enabled, even if the source is in the middle of a clip;
    // its own awake() starts the default state.
    for (auto& s : c->states) {
        s.enabled = false;
        s.time = 0;
    }
    c->defaultState = defaultState;
    c->playAutomatically = playAutomatically;
    return c;
}

namespace {
// Fields read before an error stay applied. The comma in the error returns stores the message and
// then yields false.
bool readAnimation(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* a = dynamic_cast<Animation*>(&c);
    if (!a || !fields.is_object()) return error = "Animation fields are no object", false;
    for (const auto& [key, v] : fields.items()) {
        if (key == "defaultState" && v.is_string()) {
            a->defaultState = v.get<std::string>();
        } else if (key == "playAutomatically" && v.is_boolean()) {
            a->playAutomatically = v.get<bool>();
        } else if (key == "states" && v.is_array()) {
            for (const auto& s : v) {
                if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
                    return error = "Animation state has no name", false;
                AnimationState st;
                st.name = s["name"].get<std::string>();
                if (s.contains("length") && s["length"].is_number()) st.length = s["length"].get<float>();
                if (s.contains("speed") && s["speed"].is_number()) st.speed = s["speed"].get<float>();
                if (s.contains("loop") && s["loop"].is_boolean()) st.loop = s["loop"].get<bool>();
                if (!std::isfinite(st.length) || st.length < 0) return error = "Animation state length is invalid", false;
                a->states.push_back(std::move(st));
            }
        } else {
            // Reached by unknown keys and by known keys whose value has the wrong type.
            return error = "Animation has no field " + key + " of that kind", false;
        }
    }
    return true;
}
}  // namespace

// Each registration is checked separately, so repeated calls add nothing.
void registerAnimationComponentType() {
    if (!ComponentRegistry::isRegistered(Animation::kTypeName))
        ComponentRegistry::registerType<Animation>(std::string(Animation::kTypeName));
    if (!ComponentFields::reader(Animation::kTypeName))
        ComponentFields::registerReader(std::string(Animation::kTypeName), readAnimation);
}

}  // namespace engine
