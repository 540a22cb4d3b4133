// HangPoint: a named place on a model where effects and parts are hung, with the local placement
// given to what hangs there; and the layer helpers that go with it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class HangPoint : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "HangPoint";

    std::string _name;
    engine::Vector3 position{0, 0, 0};
    engine::Vector3 euler{0, 0, 0};
    engine::Vector3 scale{1, 1, 1};

    // Sets the layer of the object and, recursively, of children not already on it (a child already
    // on the layer keeps its own children as they are).
    static void setLayer(engine::SceneObject* go, int layer);
    // Re-parents child under parent with the hang point's placement (or zero, zero, one) and the
    // parent's layer; nothing when child is already directly under parent.
    static void hangToTrans(engine::Transform* parent, engine::Transform* child);
    static void hangTransToPoint(engine::Transform* trans, HangPoint* hangPoint);

    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Registers the component types of units models (HangPoint, Animator) and their template field
// readers. Safe to call more than once; must run before model templates are parsed.
void registerUnitComponentTypes();

}  // namespace TamloGame
