// 2D contacts: begin once per touching pair, trigger or collision, the layer matrix, bodies, and the
// circle query.
#include <gtest/gtest.h>

#include "platform/engine/physics2d.h"
#include "platform/engine/time.h"
#include "support/engine_fixture.h"

namespace {

// Counts the contacts that begin for its own object. With hideOnContact it deactivates that object
// from inside the callback, while the contact is still being reported.
struct Recorder : engine::Component, engine::ICollision2DHandler {
    int collisions = 0, triggers = 0;
    bool hideOnContact = false;
    void onCollisionEnter2D(const engine::Collision2D&) override { ++collisions; if (hideOnContact) sceneObject()->setActive(false); }
    void onTriggerEnter2D(engine::Collider2D*) override { ++triggers; if (hideOnContact) sceneObject()->setActive(false); }
};

class Physics2DTest : public tamlo::test::EngineFixture {
protected:
    // The layer matrix is static, so an ignored pair such as 6 and 8 would otherwise stay ignored
    // in later tests.
    void TearDown() override {
        engine::Physics2D::resetLayerCollisions();
        EngineFixture::TearDown();
    }
    Recorder* box(engine::Vector3 at, int layer, bool body, bool trigger = false) {
        auto* o = make("Box");
        o->setLayer(layer);
        o->transform()->setPosition(at);
        auto* c = o->addComponent<engine::BoxCollider2D>();
        c->setTrigger(trigger);
        if (body) o->addComponent<engine::Rigidbody2D>();
        return o->addComponent<Recorder>();
    }
};

TEST_F(Physics2DTest, ContactsBeginOncePerTouchAndAgainAfterParting) {
    Recorder* a = box({0, 0, 0}, 6, true);
    Recorder* b = box({0.5f, 0, 0}, 8, false);
    step(0.02);
    step(0.02);
    EXPECT_EQ(a->collisions, 1);
    EXPECT_EQ(b->collisions, 1);
    // The step at x = 5 lets the contact end. At 0.9 the unit boxes overlap again by 0.1, which
    // counts as a new contact.
    b->transform()->setPosition({5, 0, 0});
    step(0.02);
    b->transform()->setPosition({0.9f, 0, 0});
    step(0.02);
    EXPECT_EQ(a->collisions, 2);
    EXPECT_EQ(a->triggers, 0);
}

TEST_F(Physics2DTest, TriggersMatrixAndBodies) {
    Recorder* bullet = box({0, 0, 0}, 9, true, true);
    Recorder* enemy = box({0.2f, 0.2f, 0}, 8, false);
    Recorder* other = box({-0.2f, 0, 0}, 8, false);  // no body on either side with `enemy`
    step(0.02);
    // The bullet overlaps both boxes, one trigger each. Those two overlap as well, but a pair
    // needs a body on at least one side to be reported.
    EXPECT_EQ(bullet->triggers, 2);
    EXPECT_EQ(enemy->triggers, 1);
    EXPECT_EQ(enemy->collisions + other->collisions, 0);

    engine::Physics2D::ignoreLayerCollision(6, 8);
    Recorder* hero = box({0.1f, 0, 0}, 6, true);
    step(0.02);
    // The hero also overlaps the bullet on layer 9, but that contact is a trigger, so only the
    // ignored layer 8 boxes could raise this count.
    EXPECT_EQ(hero->collisions, 0);
}

TEST_F(Physics2DTest, BothSidesHearAContactEvenWhenTheFirstHidesItself) {
    Recorder* a = box({0, 0, 0}, 6, true);
    Recorder* b = box({0.5f, 0, 0}, 8, false);
    a->hideOnContact = true;
    b->hideOnContact = true;
    step(0.02);
    // If the first handler's hiding cancelled the other side's call, the sum would be 1.
    EXPECT_EQ(a->collisions + b->collisions, 2);
}

TEST_F(Physics2DTest, CircleQueryHonoursTheMaskAndTurnedBoxes) {
    box({3, 0, 0}, 8, false);
    box({1, 0, 0}, 9, false);
    // The unit box at x = 3 has its near edge at 2.5, so radius 2.4 misses and 2.6 reaches it. The
    // box at x = 1 is well inside both circles but on layer 9, so it is found only if the mask is
    // ignored.
    EXPECT_EQ(engine::Physics2D::overlapCircle({0, 0}, 2.4f, 1 << 8), nullptr);
    engine::Collider2D* hit = engine::Physics2D::overlapCircle({0, 0}, 2.6f, 1 << 8);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->sceneObject()->layer(), 8);
    hit->transform()->setEulerAngles({0, 0, 45});  // a corner now reaches 3 - 0.707
    EXPECT_NE(engine::Physics2D::overlapCircle({0, 0}, 2.3f, 1 << 8), nullptr);
    hit->setEnabled(false);
    EXPECT_EQ(engine::Physics2D::overlapCircle({0, 0}, 2.6f, 1 << 8), nullptr);
}

}  // namespace
