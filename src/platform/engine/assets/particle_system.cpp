/*
 * Keeps the playback clock of a particle effect, estimates the renderer's bounds, and reads both
 * components from JSON fields. awake() may start the clock, update() advances it by the frame time
 * through simulate(), and it either wraps or stops at the end of the duration. The renderer takes
 * its size from the ParticleSystem on the same scene object. registerParticleComponentTypes() must
 * run before these types can be found by name through the registries.
 */
#include "platform/engine/assets/particle_system.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/engine/assets/scene_template.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace engine {

void ParticleSystem::play() {
    // Calling play() while already playing leaves the clock alone; after a stop or a finished run
    // it starts from 0.
    if (!playing_) time_ = 0;
    playing_ = true;
}

void ParticleSystem::stop() {
    playing_ = false;
    time_ = 0;
}

void ParticleSystem::simulate(float dt) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative values. A speed of 0
    // freezes the clock but leaves the system playing.
    if (!playing_ || !(dt > 0) || !(simulationSpeed > 0)) return;
    time_ += dt * simulationSpeed;
    const float end = startDelay + duration;
    if (time_ < end) return;
    // A zero duration cannot loop, since fmod by 0 gives NaN; it ends like a single run.
    if (loop && duration > 0) {
        // Only the part after the delay wraps, so the delay is not repeated. With delay 1 and
        // duration 4, a time of 5.5 becomes 1 + fmod(4.5, 4) = 1.5, and a step across several
        // cycles lands correctly too.
        time_ = startDelay + std::fmod(time_ - startDelay, duration);
    } else {
        time_ = end;
        playing_ = false;
    }
}

void ParticleSystem::awake() {
    if (playOnAwake) play();
}

void ParticleSystem::update() { simulate(Time::deltaTime()); }

// Copies the settings but not the clock or the playing state, so the copy starts like a new
// component. A new setting needs its own line here.
std::unique_ptr<Component> ParticleSystem::clone() const {
    auto c = std::make_unique<ParticleSystem>();
    c->duration = duration;
    c->loop = loop;
    c->startDelay = startDelay;
    c->startSize = startSize;
    c->simulationSpeed = simulationSpeed;
    c->playOnAwake = playOnAwake;
    return c;
}

// Centred on the origin. Size falls back to 1 without a ParticleSystem beside it, and a
// lengthScale that is not positive counts as 1.
Rect ParticleSystemRenderer::localBounds() const {
    float size = 1;
    if (SceneObject* o = sceneObject())
        if (auto* ps = o->getComponent<ParticleSystem>()) size = ps->startSize;
    const float h = size * (lengthScale > 0 ? lengthScale : 1) * 0.5f;
    return {-size * 0.5f, -h * 0.5f, size, h};
}

std::unique_ptr<Component> ParticleSystemRenderer::clone() const {
    auto c = std::make_unique<ParticleSystemRenderer>();
    c->lengthScale = lengthScale;
    c->setSharedMaterials(sharedMaterials());
    c->setSortingLayerName(sortingLayerName());
    c->setSortingOrder(sortingOrder());
    return c;
}

namespace {

bool readNumber(const nlohmann::json& v, float& out) {
    if (!v.is_number()) return false;
    out = v.get<float>();
    // A JSON number too large for a float, such as 1e39, is refused here, though out has already
    // been overwritten.
    return std::isfinite(out);
}

bool readParticleSystem(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* ps = dynamic_cast<ParticleSystem*>(&c);
    if (!ps || !fields.is_object()) return error = "ParticleSystem fields are no object", false;
    // Stops at the first bad field; values read before it stay written, so a failure leaves the
    // component partly filled.
    for (const auto& [key, v] : fields.items()) {
        bool ok;
        // The boolean branches end in ", true" so that a valid value of false does not count as a
        // failure. Unknown keys and booleans of the wrong type reach the last branch and are
        // refused.
        if (key == "duration")
            ok = readNumber(v, ps->duration) && ps->duration >= 0;
        else if (key == "startDelay")
            ok = readNumber(v, ps->startDelay) && ps->startDelay >= 0;
        else if (key == "startSize")
            ok = readNumber(v, ps->startSize);
        else if (key == "simulationSpeed")
            ok = readNumber(v, ps->simulationSpeed);
        else if (key == "loop" && v.is_boolean())
            ok = (ps->loop = v.get<bool>(), true);
        else if (key == "playOnAwake" && v.is_boolean())
            ok = (ps->playOnAwake = v.get<bool>(), true);
        else
            ok = false;
        if (!ok) return error = "ParticleSystem field " + key + " is invalid", false;
    }
    return true;
}

bool readParticleRenderer(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* r = dynamic_cast<ParticleSystemRenderer*>(&c);
    if (!r || !fields.is_object()) return error = "ParticleSystemRenderer fields are no object", false;
    for (const auto& [key, v] : fields.items()) {
        // Starts true because the setter branches report nothing themselves.
        bool ok = true;
        if (key == "lengthScale")
            ok = readNumber(v, r->lengthScale);
        else if (key == "sortingOrder" && v.is_number_integer())
            r->setSortingOrder(v.get<int>());
        else if (key == "sortingLayer" && v.is_string())
            r->setSortingLayerName(v.get<std::string>());
        else
            ok = false;
        if (!ok) return error = "ParticleSystemRenderer field " + key + " is invalid", false;
    }
    return true;
}

}  // namespace

void registerParticleComponentTypes() {
    // Type and reader are tested separately, so repeated calls change nothing and an entry
    // registered earlier under the name is kept.
    if (!ComponentRegistry::isRegistered(ParticleSystem::kTypeName))
        ComponentRegistry::registerType<ParticleSystem>(std::string(ParticleSystem::kTypeName));
    if (!ComponentFields::reader(ParticleSystem::kTypeName))
        ComponentFields::registerReader(std::string(ParticleSystem::kTypeName), readParticleSystem);
    if (!ComponentRegistry::isRegistered(ParticleSystemRenderer::kTypeName))
        ComponentRegistry::registerType<ParticleSystemRenderer>(std::string(ParticleSystemRenderer::kTypeName));
    if (!ComponentFields::reader(ParticleSystemRenderer::kTypeName))
        ComponentFields::registerReader(std::string(ParticleSystemRenderer::kTypeName), readParticleRenderer);
}

}  // namespace engine
