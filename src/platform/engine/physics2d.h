// 2D physics for arcade play: rigid bodies and box colliders on the x-y plane, a layer collision
// matrix, begin callbacks for collisions and trigger contacts found each fixed step (overlap only:
// bodies are not pushed apart), and a circle overlap query.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

class Collider2D;

// Marks an object as a body taking part in contacts. A contact needs a body on at least one side.
class Rigidbody2D : public Component {
public:
    static constexpr std::string_view kTypeName = "Rigidbody2D";
    enum class BodyType { Dynamic, Kinematic, Static };
    BodyType bodyType = BodyType::Dynamic;
    // A body that is not simulated takes part in no contact.
    bool simulated = true;

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

class Collider2D : public Component {
public:
    Collider2D();
    ~Collider2D() override;
    Vector2 offset() const { return offset_; }
    void setOffset(Vector2 o) { offset_ = o; }
    // A trigger reports trigger contacts; two plain colliders report a collision.
    bool isTrigger() const { return trigger_; }
    void setTrigger(bool t) { trigger_ = t; }
    // The body on this object or the nearest one above it.
    Rigidbody2D* attachedRigidbody() const;
    // World corners on the x-y plane (counter-clockwise).
    virtual void worldCorners(Vector2 out[4]) const = 0;
    static const std::vector<Collider2D*>& all();

protected:
    Vector2 offset_{0, 0};
    bool trigger_ = false;
};

// A box turned and scaled with its transform (only the turn about z counts).
class BoxCollider2D : public Collider2D {
public:
    static constexpr std::string_view kTypeName = "BoxCollider2D";
    Vector2 size() const { return size_; }
    void setSize(Vector2 s) { size_ = s; }
    void worldCorners(Vector2 out[4]) const override;
    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    Vector2 size_{1, 1};
};

struct Collision2D {
    Collider2D* collider = nullptr;       // the other side's collider
    Collider2D* otherCollider = nullptr;  // this side's collider
    SceneObject* sceneObject = nullptr;   // the other side's object
};

// Components on a colliding object that want to know when a contact begins.
class ICollision2DHandler {
public:
    virtual ~ICollision2DHandler() = default;
    virtual void onCollisionEnter2D(const Collision2D&) {}
    virtual void onTriggerEnter2D(Collider2D*) {}
};

class Physics2D {
public:
    // Layer collision matrix: every pair of layers meets unless ignored.
    static void ignoreLayerCollision(int layer1, int layer2, bool ignore = true);
    static bool getIgnoreLayerCollision(int layer1, int layer2);
    static void resetLayerCollisions();

    // The first enabled collider (in creation order) on an active object of the mask's layers that
    // the circle touches; nullptr when none.
    static Collider2D* overlapCircle(Vector2 point, float radius, int layerMask = -1);
    static std::vector<Collider2D*> overlapCircleAll(Vector2 point, float radius, int layerMask = -1);
    static bool overlaps(const Collider2D& a, const Collider2D& b);

    // One contact pass; the engine runs it after the fixed-step hooks of every fixed step.
    static void simulateStep();
    // Forgets every contact (engine reset).
    static void reset();
};

}  // namespace engine
