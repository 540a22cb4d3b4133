// Animator triggers: set, reset, taken by the current state's transitions before the any-state ones,
// consumed only by a transition that exists, and the entered state's clip played from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/assets/animator.h"
#include "support/engine_fixture.h"

namespace {

using engine::Animator;
using engine::AnimatorController;

// Idle loops; Attack (own transition on "hit" to Hurt) falls back to Idle when it ends; Hurt and Die
// are entered from any state. "unused" is a trigger no transition names.
constexpr const char* kController = R"({
  "parameters": [
    {"name": "attack", "type": "trigger"}, {"name": "hit", "type": "trigger"},
    {"name": "die", "type": "trigger"}, {"name": "unused", "type": "trigger"},
    {"name": "ghost", "type": "trigger"}, {"name": "flag", "type": "bool", "default": false}
  ],
  "layers": [{
    "name": "Base", "defaultState": "Idle",
    "anyState": [{"trigger": "hit", "to": "Hurt"}, {"trigger": "die", "to": "Die"},
                 {"trigger": "ghost", "to": "Nowhere"}],
    "states": [
      {"name": "Idle", "clip": "idle", "transitions": [{"trigger": "attack", "to": "Attack"}]},
      {"name": "Attack", "clip": "attack", "loop": false, "next": "Idle",
       "transitions": [{"trigger": "hit", "to": "Parry"}]},
      {"name": "Parry", "clip": "short", "loop": false},
      {"name": "Hurt", "clip": "short", "loop": false, "next": "Idle"},
      {"name": "Die", "clip": "short", "loop": false}
    ]
  }],
  "clips": [
    {"name": "idle", "length": 1},
    {"name": "attack", "length": 0.5, "events": [{"time": 0, "function": "Swing"}]},
    {"name": "short", "length": 0.25}
  ]
})";

std::shared_ptr<const AnimatorController> controller() {
    std::string error;
    auto c = AnimatorController::parse(kController, error);
    EXPECT_TRUE(c) << error;
    return c;
}

int32_t state(const Animator& a) { return a.currentState(0).shortNameHash; }
int32_t hash(const char* name) { return Animator::stringToHash(name); }

struct EventLog : engine::Component, engine::IAnimationEventReceiver {
    std::vector<std::string> calls;
    void onAnimationEvent(const engine::AnimationEvent& e) override { calls.push_back(e.functionName); }
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<EventLog>(); }
    std::string_view typeName() const override { return "EventLog"; }
};

class AnimatorTriggerTest : public tamlo::test::EngineFixture {};

TEST_F(AnimatorTriggerTest, SetTakeAndResetFollowTheTransitionsThatExist) {
    struct Case {
        const char* name;
        std::vector<const char*> set;    // triggers set before one advance
        std::vector<const char*> reset;  // then reset
        const char* from;                // state played first
        const char* to;                  // state after the advance
        std::vector<const char*> stillSet;
    };
    const Case cases[] = {
        {"own transition", {"attack"}, {}, "Idle", "Attack", {}},
        {"any-state transition", {"die"}, {}, "Idle", "Die", {}},
        // Attack's own transition on "hit" comes before the any-state one.
        {"own before any-state", {"hit"}, {}, "Attack", "Parry", {}},
        {"any-state from another state", {"hit"}, {}, "Idle", "Hurt", {}},
        // No transition from Attack on "attack": the trigger waits.
        {"no transition keeps it set", {"attack"}, {}, "Attack", "Attack", {"attack"}},
        {"a trigger nothing names", {"unused"}, {}, "Idle", "Idle", {"unused"}},
        // A transition to a state the layer lacks is never taken and consumes nothing.
        {"transition to a missing state", {"ghost"}, {}, "Idle", "Idle", {"ghost"}},
        {"reset before the advance", {"attack"}, {"attack"}, "Idle", "Idle", {}},
        // One transition per advance: the first that applies wins, the other stays set.
        {"two set, one taken", {"attack", "die"}, {}, "Idle", "Attack", {"die"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Animator a;
        a.setController(controller());
        a.play(c.from);
        for (const char* t : c.set) a.setTrigger(t);
        for (const char* t : c.reset) a.resetTrigger(t);
        a.advance(0.01f);
        EXPECT_EQ(state(a), hash(c.to));
        for (const char* t : {"attack", "hit", "die", "unused", "ghost"}) {
            const bool expected = std::find_if(c.stillSet.begin(), c.stillSet.end(),
                                               [&](const char* s) { return std::string(s) == t; }) != c.stillSet.end();
            EXPECT_EQ(a.isTriggerSet(t), expected) << t;
        }
    }
}

TEST_F(AnimatorTriggerTest, OnlyTriggerParametersAreTriggers) {
    Animator a;
    a.setController(controller());
    a.setTrigger("flag");  // a bool: untouched
    a.setTrigger("missing");
    EXPECT_FALSE(a.getBool("flag"));
    EXPECT_FALSE(a.isTriggerSet("flag"));
    EXPECT_FALSE(a.isTriggerSet("missing"));
    a.setBool("attack", true);  // a trigger is not set through the bool setter
    EXPECT_FALSE(a.isTriggerSet("attack"));
    a.advance(0.01f);
    EXPECT_EQ(state(a), hash("Idle"));
}

TEST_F(AnimatorTriggerTest, TriggeredStatePlaysItsClipFromTheStartWithItsEvents) {
    engine::SceneObject* so = make("Unit");
    auto* log = so->addComponent<EventLog>();
    auto* a = so->addComponent<Animator>();
    a->setController(controller());
    a->advance(0.6f);  // into Idle's clip
    EXPECT_TRUE(log->calls.empty());
    a->setTrigger("attack");
    a->advance(0.1f);
    EXPECT_EQ(state(*a), hash("Attack"));
    EXPECT_NEAR(a->currentState(0).normalizedTime, 0.1f / 0.5f, 1e-5);
    EXPECT_EQ(log->calls, std::vector<std::string>{"Swing"});
    // Not looping: back to Idle at its end, and the trigger is not set again.
    a->advance(0.45f);
    EXPECT_EQ(state(*a), hash("Idle"));
    EXPECT_FALSE(a->isTriggerSet("attack"));
    EXPECT_EQ(log->calls.size(), 1u);
}

TEST_F(AnimatorTriggerTest, TriggersWaitWhilePlaybackIsStoppedAndControllerChangeClearsThem) {
    Animator a;
    a.setController(controller());
    a.stopPlayback();
    a.setTrigger("die");
    a.advance(0.1f);
    EXPECT_EQ(state(a), hash("Idle"));
    EXPECT_TRUE(a.isTriggerSet("die"));
    a.play("Idle");  // playing again takes it on the next advance
    a.advance(0.01f);
    EXPECT_EQ(state(a), hash("Die"));

    a.setTrigger("attack");
    a.setController(controller());  // parameters start again from the controller's defaults
    EXPECT_FALSE(a.isTriggerSet("attack"));
    EXPECT_EQ(state(a), hash("Idle"));
}

TEST_F(AnimatorTriggerTest, ClonesDoNotShareTriggerState) {
    Animator a;
    a.setController(controller());
    a.setTrigger("attack");
    auto copy = a.clone();
    auto* b = static_cast<Animator*>(copy.get());
    EXPECT_FALSE(b->isTriggerSet("attack"));
    a.advance(0.01f);
    b->advance(0.01f);
    EXPECT_EQ(state(a), hash("Attack"));
    EXPECT_EQ(state(*b), hash("Idle"));
}

}  // namespace
