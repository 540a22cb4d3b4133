// Transform maths: Euler angles, rotation of vectors, local/world conversion, re-parenting.
#include <gtest/gtest.h>

#include "platform/engine/math.h"
#include "platform/engine/transform.h"
#include "support/engine_fixture.h"

using namespace engine;

namespace {

// Compares Euler conversion, quaternion helpers and transform hierarchies with results worked out
// by hand. The maths tests build values directly, while the transform tests make scene objects
// through the engine fixture and read poses back through parent and child. Vectors are compared by
// component, but rotations go through expectSameRotation, since one rotation can have several
// Euler triples and two quaternion signs.
void expectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps) << "x";
    EXPECT_NEAR(a.y, b.y, eps) << "y";
    EXPECT_NEAR(a.z, b.z, eps) << "z";
}

// Same rotation, possibly with the opposite sign.
void expectSameRotation(Quaternion a, Quaternion b) {
    // The dot is the cosine of half the angle between the two, so a tolerance of 1e-4 accepts a
    // difference of up to about 1.6 degrees.
    EXPECT_NEAR(std::fabs(Quaternion::dot(a.normalized(), b.normalized())), 1.0f, 1e-4f);
}

TEST(MathTest, EulerAnglesRotateAboutZThenXThenY) {
    struct Case {
        Vector3 euler, in, out;
    } cases[] = {
        {{0, 90, 0}, Vector3::forward(), Vector3::right()},
        {{90, 0, 0}, Vector3::up(), Vector3::forward()},
        {{0, 0, 90}, Vector3::right(), Vector3::up()},
        // z first (right -> up), then x (up -> forward), then y (forward -> right).
        {{90, 90, 90}, Vector3::right(), Vector3::right()},
        {{0, 180, 0}, Vector3{1, 2, 3}, Vector3{-1, 2, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.euler.x << "," << c.euler.y << "," << c.euler.z);
        expectNear(Quaternion::fromEuler(c.euler) * c.in, c.out);
    }
}

TEST(MathTest, EulerAnglesRoundTripInto0To360) {
    const Vector3 cases[] = {{10, 20, 30}, {-30, 45, -60}, {80, 190, 350}, {0, 0, 0}, {0, 270, 0}};
    for (Vector3 e : cases) {
        Quaternion q = Quaternion::fromEuler(e);
        Vector3 back = q.eulerAngles();
        for (float v : {back.x, back.y, back.z}) {
            EXPECT_GE(v, 0.0f);
            // The range is half open: a full turn must come back as 0, not 360.
            EXPECT_LT(v, 360.0f);
        }
        // Compared as rotations, because the triple that comes back may differ from the one put
        // in.
        expectSameRotation(Quaternion::fromEuler(back), q);
    }
    // Negative angles gain a full turn: -30 gives 330 and -60 gives 300. The tolerance is wider
    // because these are degrees, not unit vectors.
    expectNear(Quaternion::fromEuler({-30, 45, -60}).eulerAngles(), {330, 45, 300}, 1e-3f);
    // Looking straight down locks x at 90; the rotation is still the same.
    Quaternion down = Quaternion::fromEuler({90, 30, 20});
    // At x = 90 the y and z turns share one axis, so 30 and 20 cannot be told apart again and only
    // the combined rotation is checked.
    expectSameRotation(Quaternion::fromEuler(down.eulerAngles()), down);
}

TEST(MathTest, QuaternionInverseAndLookRotation) {
    Quaternion q = Quaternion::fromEuler({12, 34, 56});
    expectNear((q * q.inverse()) * Vector3{1, 2, 3}, {1, 2, 3});
    Quaternion look = Quaternion::lookRotation({1, 0, 1});
    expectNear(look * Vector3::forward(), Vector3{1, 0, 1}.normalized());
    // The look direction is level, so the up axis must stay untilted.
    expectNear(look * Vector3::up(), Vector3::up());
    EXPECT_NEAR(Quaternion::angle(Quaternion::identity(), Quaternion::fromEuler({0, 90, 0})), 90.0f, 1e-3f);
    expectNear(Vector3::cross(Vector3::right(), Vector3::up()), Vector3::forward());
    EXPECT_FLOAT_EQ(Vector3::distance({0, 0, 0}, {3, 4, 0}), 5.0f);
    expectNear(Vector3::moveTowards({0, 0, 0}, {10, 0, 0}, 3), {3, 0, 0});
    // A step of 3 over a distance of 1 stops at the target and does not overshoot.
    expectNear(Vector3::moveTowards({0, 0, 0}, {1, 0, 0}, 3), {1, 0, 0});
}

using TransformTest = tamlo::test::EngineFixture;

TEST_F(TransformTest, WorldPoseComposesParentPositionRotationAndScale) {
    Transform* parent = make("p")->transform();
    Transform* child = make("c", parent->sceneObject())->transform();
    parent->setLocalPosition({10, 0, 0});
    parent->setLocalEulerAngles({0, 90, 0});
    parent->setLocalScale({2, 2, 2});
    child->setLocalPosition({0, 0, 1});
    child->setLocalEulerAngles({0, 90, 0});

    expectNear(child->position(), {12, 0, 0});  // forward of a parent turned 90 degrees is +x, times 2
    expectNear(child->eulerAngles(), {0, 180, 0});
    expectNear(child->lossyScale(), {2, 2, 2});
    // The child faces -z in the world (90 + 90 degrees) at scale 2, so local z = 1 adds -2 to its
    // position (12, 0, 0).
    expectNear(child->transformPoint({0, 0, 1}), {12, 0, -2});
    expectNear(child->inverseTransformPoint(child->transformPoint({1, 2, 3})), {1, 2, 3});
    expectNear(child->forward(), {0, 0, -1});

    child->setPosition({0, 5, 0});
    expectNear(child->position(), {0, 5, 0});
    // Relative to the parent the point is (-10, 5, 0). Undoing the 90 degree turn gives (0, 5,
    // -10), and dividing by the scale of 2 gives (0, 2.5, -5).
    expectNear(child->localPosition(), {0, 2.5f, -5});
    child->setRotation(Quaternion::identity());
    // The local turn must cancel the parent's 90 degrees, and -90 reads back as 270.
    expectNear(child->localEulerAngles(), {0, 270, 0});
}

TEST_F(TransformTest, SetParentKeepsWorldPoseOrLocalValues) {
    Transform* a = make("a")->transform();
    a->setLocalPosition({5, 0, 0});
    a->setLocalEulerAngles({0, 0, 90});
    a->setLocalScale({2, 1, 1});
    Transform* b = make("b")->transform();
    b->setLocalPosition({1, 1, 0});
    b->setLocalEulerAngles({0, 0, 90});

    // Keeping the world pose means rewriting the local one: both objects are turned 90 degrees
    // about z, so the local rotation becomes identity, and the parent's x scale of 2 has to be
    // cancelled.
    b->setParent(a, true);
    expectNear(b->position(), {1, 1, 0});
    expectSameRotation(b->rotation(), Quaternion::fromEuler({0, 0, 90}));
    expectSameRotation(b->localRotation(), Quaternion::identity());
    expectNear(b->lossyScale(), {1, 1, 1});

    Transform* c = make("c")->transform();
    c->setLocalPosition({1, 0, 0});
    c->setParent(a, false);
    expectNear(c->localPosition(), {1, 0, 0});
    expectNear(c->position(), {5, 2, 0});  // x is scaled by 2 then turned onto +y

    c->setParent(nullptr, true);
    expectNear(c->position(), {5, 2, 0});
    EXPECT_EQ(c->parent(), nullptr);
}

}  // namespace
