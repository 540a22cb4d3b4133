/*
 * Hangs transforms under a parent or a hang point with a stored local placement and that parent's
 * layer, and makes HangPoint a component that scene templates can hold. Registration ties the type
 * name to a JSON reader, which fills the public fields of a component; the hanging helpers read
 * those fields later, and clone copies them to a new instance. The two helpers differ in whose
 * placement counts: hangToTrans takes it from the child, hangTransToPoint from the point hung on.
 */
#include "framework/units/hang_point.h"

#include <nlohmann/json.hpp>

#include "framework/units/effect_components.h"
#include "platform/engine/assets/animation.h"
#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/particle_system.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

void HangPoint::setLayer(engine::SceneObject* go, int layer) {
    if (!go || go->layer() == layer) return;
    go->setLayer(layer);
    for (engine::Transform* c : go->transform()->children()) setLayer(c->sceneObject(), layer);
}

void HangPoint::hangToTrans(engine::Transform* parent, engine::Transform* child) {
    // A null parent is a normal case: selfEffectLoaded passes on the result of a failed name
    // search, and the part then stays where it is.
    if (!parent || !child || child->parent() == parent) return;
    child->setParent(parent, false);
    if (auto* hp = child->sceneObject()->getComponent<HangPoint>()) {
        child->setLocalPosition(hp->position);
        child->setLocalEulerAngles(hp->euler);
        child->setLocalScale(hp->scale);
    } else {
        child->setLocalPosition({0, 0, 0});
        child->setLocalEulerAngles({0, 0, 0});
        child->setLocalScale({1, 1, 1});
    }
    setLayer(child->sceneObject(), parent->sceneObject()->layer());
}

void HangPoint::hangTransToPoint(engine::Transform* trans, HangPoint* hangPoint) {
    if (!trans || !hangPoint) return;
    trans->setParent(hangPoint->transform(), false);
    trans->setLocalPosition(hangPoint->position);
    trans->setLocalEulerAngles(hangPoint->euler);
    trans->setLocalScale(hangPoint->scale);
    setLayer(trans->sceneObject(), hangPoint->sceneObject()->layer());
}

std::unique_ptr<engine::Component> HangPoint::clone() const {
    // The fields are copied by hand, so a new field has to be added here too or clones start with
    // its default.
    auto c = std::make_unique<HangPoint>();
    c->_name = _name;
    c->position = position;
    c->euler = euler;
    c->scale = scale;
    return c;
}

namespace {

// Writes out only after the shape and the three types are checked, so [1, "a", 3] fails and leaves
// the old value in place.
bool readVec3(const nlohmann::json& j, engine::Vector3& out) {
    if (!j.is_array() || j.size() != 3) return false;
    for (const auto& v : j)
        if (!v.is_number()) return false;
    out = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
    return true;
}

bool readHangPoint(engine::Component& c, const nlohmann::json& fields, const engine::AssetResolver&,
                   std::string& error) {
    auto* hp = dynamic_cast<HangPoint*>(&c);
    if (!hp || !fields.is_object()) {
        error = "HangPoint fields are no object";
        return false;
    }
    // Stops at the first bad key; fields read before it stay written. Keys left out keep their
    // defaults, such as scale 1, 1, 1.
    for (const auto& [key, v] : fields.items()) {
        bool ok = true;
        if (key == "_name" && v.is_string())
            hp->_name = v.get<std::string>();
        else if (key == "position")
            ok = readVec3(v, hp->position);
        else if (key == "euler")
            ok = readVec3(v, hp->euler);
        else if (key == "scale")
            ok = readVec3(v, hp->scale);
        else
            ok = false;
        // A _name with a value such as 5 matches no branch above and ends here like an unknown
        // key.
        if (!ok) {
            error = "HangPoint has no field " + key + " of that kind";
            return false;
        }
    }
    return true;
}

}  // namespace

void registerUnitComponentTypes() {
    engine::registerParticleComponentTypes();
    engine::registerAnimationComponentType();
    registerEffectComponentTypes();
    using engine::ComponentFields;
    using engine::ComponentRegistry;
    if (!ComponentRegistry::isRegistered(HangPoint::kTypeName))
        ComponentRegistry::registerType<HangPoint>(std::string(HangPoint::kTypeName));
    if (!ComponentFields::reader(HangPoint::kTypeName))
        ComponentFields::registerReader(std::string(HangPoint::kTypeName), readHangPoint);
}

}  // namespace TamloGame
