// Particle emitters as effect timing sees them: a playing clock with duration, loop, start delay,
// start size and simulation speed, advanced by frame time x speed; and their renderer, which
// stretches particles by a length scale. Particles themselves are drawn as the renderer's
// placeholder quad.
#pragma once

#include <string_view>

#include "platform/engine/assets/renderer.h"
#include "platform/engine/component.h"

namespace engine {

class ParticleSystem : public Component {
public:
    static constexpr std::string_view kTypeName = "ParticleSystem";

    // Authored settings.
    float duration = 5;
    bool loop = true;
    float startDelay = 0;
    float startSize = 1;
    float simulationSpeed = 1;  // the playback speed effects change
    bool playOnAwake = true;

    void play();
    // Stops emitting and rewinds.
    void stop();
    void pause() { playing_ = false; }
    bool isPlaying() const { return playing_; }
    // Seconds since play (start delay included); wraps at delay + duration when looping.
    float time() const { return time_; }
    // Still inside its start delay.
    bool isDelayed() const { return playing_ && time_ < startDelay; }
    // Advances the clock by dt x simulation speed (the engine calls it with the frame time).
    void simulate(float dt);

    void awake() override;
    void update() override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    bool playing_ = false;
    float time_ = 0;
};

class ParticleSystemRenderer : public Renderer {
public:
    static constexpr std::string_view kTypeName = "ParticleSystemRenderer";
    float lengthScale = 2;

    // The placeholder quad follows the emitter's start size, stretched along y by the length scale.
    Rect localBounds() const override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Registers both types and their template field readers ({"duration", "loop", "startDelay",
// "startSize", "simulationSpeed", "playOnAwake"} and {"lengthScale", "sortingOrder"}). Safe to call
// more than once.
void registerParticleComponentTypes();

}  // namespace engine
