// The legacy-style animation component: named states (clip name, length, speed, wrap) played one at
// a time, beside the state-machine animator. Effects slow or freeze it through its states' speeds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"

namespace engine {

struct AnimationState {
    std::string name;
    float length = 1;
    float speed = 1;
    float time = 0;
    bool loop = true;
    bool enabled = false;  // the one playing
};

class Animation : public Component {
public:
    static constexpr std::string_view kTypeName = "Animation";

    std::vector<AnimationState> states;
    std::string defaultState;  // played on awake when set
    bool playAutomatically = true;

    AnimationState* state(std::string_view name);
    // Plays the named state from its start; false when there is no such state.
    bool play(std::string_view name);
    bool play() { return play(defaultState); }
    void stop();
    bool isPlaying() const;
    const AnimationState* playing() const;
    // Advances the playing state by dt x its speed; a non-looping state stops at its end.
    void advance(float dt);

    void awake() override;
    void update() override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Registers the type and its field reader ({"states": [{"name", "length", "speed", "loop"}],
// "defaultState", "playAutomatically"}).
void registerAnimationComponentType();

}  // namespace engine
