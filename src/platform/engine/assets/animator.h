// The animator: a
// controller read from our own JSON (parameters with defaults; layers with a default state and
// transitions taken from any state when a trigger is set; states with clip, speed, loop, the state
// entered when a non-looping state ends and their own trigger transitions; clips with frame
// rate, length and events), playback by state hash or name, parameters, speed, and animation events
// delivered to the object's receivers when playback crosses their time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"

namespace engine {

struct AnimationEvent {
    float time = 0;  // seconds into the clip
    std::string functionName;
    std::string stringParameter;
    float floatParameter = 0;
    int32_t intParameter = 0;
};

struct AnimationClip {
    std::string name;
    float frameRate = 30;
    float length = 1;
    std::vector<AnimationEvent> events;
};

// Goes to the state `to` when the trigger parameter is set, and consumes the trigger.
struct AnimatorTriggerTransition {
    std::string trigger;
    std::string to;
};

struct AnimatorStateDef {
    std::string name;
    int32_t nameHash = 0;
    std::string clip;
    float speed = 1;
    bool loop = true;
    std::string next;  // entered when a non-looping state ends; empty: stay on the last frame
    std::vector<AnimatorTriggerTransition> transitions;
};

struct AnimatorLayerDef {
    std::string name;
    std::string defaultState;
    std::vector<AnimatorStateDef> states;
    // Checked after the current state's own transitions.
    std::vector<AnimatorTriggerTransition> anyState;
    const AnimatorStateDef* find(int32_t hash) const;
};

struct AnimatorParameter {
    // A trigger is a bool that a transition resets when it takes it.
    enum class Type { Float, Int, Bool, Trigger } type = Type::Float;
    float f = 0;
    int32_t i = 0;
    bool b = false;
};

class AnimatorController {
public:
    // {"parameters": [{"name", "type": "float"|"int"|"bool"|"trigger", "default"}], "layers": [{"name",
    // "defaultState", "anyState": [{"trigger", "to"}], "states": [{"name", "clip", "speed", "loop",
    // "next", "transitions": [{"trigger", "to"}]}]}], "clips": [{"name", "frameRate", "length",
    // "events": [{"time", "function", "string", "float", "int"}]}]}
    static std::shared_ptr<const AnimatorController> parse(std::string_view json, std::string& error);
    static std::shared_ptr<const AnimatorController> fromJson(const nlohmann::json& j, std::string& error);

    std::map<std::string, AnimatorParameter, std::less<>> parameters;
    std::vector<AnimatorLayerDef> layers;
    std::vector<AnimationClip> clips;
    const AnimationClip* clip(std::string_view name) const;
};

// Receives the events of the clips an animator on the same object plays.
class IAnimationEventReceiver {
public:
    virtual ~IAnimationEventReceiver() = default;
    virtual void onAnimationEvent(const AnimationEvent& event) = 0;
};

struct AnimatorStateInfo {
    int32_t shortNameHash = 0;
    float normalizedTime = 0;
    float length = 0;
    bool loop = false;
};
struct AnimatorTransitionInfo {
    int32_t nameHash = 0;  // transitions are immediate: always 0
};

class Animator : public Component {
public:
    static constexpr std::string_view kTypeName = "Animator";

    // The one string hash of state names, shared with the action registry.
    static int32_t stringToHash(std::string_view s);

    void setController(std::shared_ptr<const AnimatorController> c);
    const std::shared_ptr<const AnimatorController>& controller() const { return controller_; }

    void play(int32_t stateHash, int layer = 0, float normalizedTime = 0);
    void play(std::string_view stateName, int layer = 0, float normalizedTime = 0) {
        play(stringToHash(stateName), layer, normalizedTime);
    }
    bool hasState(int layer, int32_t stateHash) const;
    AnimatorStateInfo currentState(int layer) const;
    AnimatorTransitionInfo transitionInfo(int layer) const {
        (void)layer;
        return {};
    }
    const AnimatorStateDef* currentStateDef(int layer) const;

    void setFloat(std::string_view name, float v);
    float getFloat(std::string_view name) const;
    void setBool(std::string_view name, bool v);
    bool getBool(std::string_view name) const;
    void setInteger(std::string_view name, int32_t v);
    int32_t getInteger(std::string_view name) const;
    // Sets a trigger: the next advance takes the first transition on it (the current state's, then
    // any-state ones) and resets it; with no such transition it stays set until reset.
    void setTrigger(std::string_view name);
    void resetTrigger(std::string_view name);
    bool isTriggerSet(std::string_view name) const;

    float speed() const { return speed_; }
    void setSpeed(float s) { speed_ = s; }
    bool logWarnings = true;
    // Stops playback: time stands until the next play.
    void stopPlayback() { playing_ = false; }
    bool isPlaying() const { return playing_; }

    // Advances playback by dt scaled seconds; normally run by the animator itself each frame.
    void advance(float dt);
    void lateUpdate() override;

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    struct LayerState {
        const AnimatorStateDef* state = nullptr;
        float time = 0;  // seconds into the state's clip
    };
    void enter(LayerState& ls, const AnimatorStateDef* def, float normalizedTime);
    void fireEvents(const AnimationClip& clip, float from, float to);
    void takeTriggers();
    AnimatorParameter* param(std::string_view name);
    const AnimatorParameter* param(std::string_view name) const;

    std::shared_ptr<const AnimatorController> controller_;
    std::map<std::string, AnimatorParameter, std::less<>> params_;
    std::vector<LayerState> layers_;
    float speed_ = 1;
    bool playing_ = true;
};

}  // namespace engine
