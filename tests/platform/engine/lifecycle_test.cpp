// Component life cycle: hook order, activation, deferred and immediate destroy, changes during a pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "support/engine_fixture.h"

using namespace engine;
using ::testing::ElementsAre;

namespace {

// Pins down the order in which the engine calls component hooks, by having each hook append a
// "tag:hook" line to one shared log that the tests compare as a whole. Components can also carry
// callbacks that destroy or add objects in the middle of a pass, or be told to throw from a chosen
// hook. A typical test builds a few objects, clears the log, steps one frame and checks the exact
// sequence. The log outlives a single test, so the fixture empties it during setup.
std::vector<std::string> g_log;

// Logs each hook before running its callback, so whatever the callback causes appears after the
// hook's own line. The tag tells several recorders apart in the shared log.
class Recorder : public Component {
public:
    explicit Recorder(std::string tag = "c") : tag_(std::move(tag)) {}
    void awake() override { note("awake"); if (onAwake) onAwake(*this); }
    void start() override { note("start"); if (onStart) onStart(*this); }
    void onEnable() override { note("enable"); }
    void onDisable() override { note("disable"); }
    void update() override { note("update"); if (onUpdate) onUpdate(*this); }
    void lateUpdate() override { note("late"); }
    void fixedUpdate() override { note("fixed"); }
    void onBeforeDestroy() override { note("destroy"); }

    // Left empty unless a test sets them. A callback for awake has to be set before the component
    // is added, because adding it already runs that hook.
    std::function<void(Recorder&)> onAwake, onStart, onUpdate;
    std::string tag_;

private:
    void note(const char* what) { g_log.push_back(tag_ + ":" + what); }
};

class LifecycleTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        g_log.clear();
        Time::setFixedDeltaTime(1.0f);  // no fixed steps at 1/60 s frames unless a test wants them
    }
};

TEST_F(LifecycleTest, AwakeAndEnableRunInsideAddThenStartBeforeFirstUpdate) {
    SceneObject* o = make("o");
    o->addComponent<Recorder>("a");
    // Adding runs awake and enable at once, while start waits for the next frame and runs only
    // once.
    EXPECT_THAT(g_log, ElementsAre("a:awake", "a:enable"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("a:start", "a:update", "a:late"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("a:update", "a:late"));
}

TEST_F(LifecycleTest, InactiveObjectWakesOnFirstActivation) {
    SceneObject* parent = make("p");
    SceneObject* child = make("c", parent);
    // The parent is turned off before the component is added, so neither awake nor enable runs
    // until the parent comes back.
    parent->setActive(false);
    child->addComponent<Recorder>("a");
    step();
    EXPECT_TRUE(g_log.empty());
    parent->setActive(true);
    EXPECT_THAT(g_log, ElementsAre("a:awake", "a:enable"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("a:start", "a:update", "a:late"));
}

TEST_F(LifecycleTest, EnableAndDisableFollowComponentAndHierarchyState) {
    SceneObject* parent = make("p");
    SceneObject* child = make("c", parent);
    SceneObject* hidden = make("h", parent);
    auto* a = child->addComponent<Recorder>("a");
    hidden->addComponent<Recorder>("h");
    // The component "h" has already woken by now, so its disable line belongs to the setup and is
    // cleared with the rest below.
    hidden->setActive(false);
    step();
    g_log.clear();

    a->setEnabled(false);
    step();
    EXPECT_THAT(g_log, ElementsAre("a:disable"));  // no update while disabled
    g_log.clear();
    a->setEnabled(true);
    EXPECT_THAT(g_log, ElementsAre("a:enable"));
    g_log.clear();

    parent->setActive(false);
    EXPECT_THAT(g_log, ElementsAre("a:disable"));  // "h" was already inactive: no second disable
    EXPECT_FALSE(a->isActiveAndEnabled());
    g_log.clear();
    parent->setActive(true);
    EXPECT_THAT(g_log, ElementsAre("a:enable"));  // "h" stays inactive by its own flag
    EXPECT_FALSE(hidden->activeInHierarchy());
}

TEST_F(LifecycleTest, StartWaitsUntilTheComponentIsFirstEnabled) {
    SceneObject* o = make("o");
    auto* a = o->addComponent<Recorder>("a");
    // Disabled again before any frame has run. The component has woken but its start hook stays
    // pending, however many frames pass, until it is enabled.
    a->setEnabled(false);
    step();
    EXPECT_THAT(g_log, ElementsAre("a:awake", "a:enable", "a:disable"));
    EXPECT_FALSE(a->hasStarted());
    g_log.clear();
    a->setEnabled(true);
    step();
    EXPECT_THAT(g_log, ElementsAre("a:enable", "a:start", "a:update", "a:late"));
}

TEST_F(LifecycleTest, DeferredDestroyRunsAtFrameEndAndHandlesThenReadEmpty) {
    SceneObject* o = make("o");
    SceneObject* child = make("child", o);
    auto* a = o->addComponent<Recorder>("a");
    child->addComponent<Recorder>("b");
    ObjectRef<SceneObject> ref(o), childRef(child);
    ObjectRef<Recorder> compRef(a);
    step();
    g_log.clear();

    // The destroy is asked for during update, so the log can show that the child's update and both
    // late updates still take place in that frame.
    a->onUpdate = [&](Recorder&) { eng().destroy(o); };
    step();
    // Still there for the rest of the frame, then disable hooks before destroy hooks, parent first.
    EXPECT_THAT(g_log, ElementsAre("a:update", "b:update", "a:late", "b:late", "a:disable", "b:disable",
                                   "a:destroy", "b:destroy"));
    EXPECT_FALSE(ref);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(compRef);
    EXPECT_EQ(eng().find("o"), nullptr);
    EXPECT_EQ(eng().sceneObjectCount(), 0u);
    g_log.clear();
    step();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(LifecycleTest, DestroyWithDelayUsesScaledTime) {
    SceneObject* o = make("o");
    ObjectRef<SceneObject> ref(o);
    eng().destroy(o, 0.5f);
    // Two frames reach 0.4 s, short of the 0.5 s delay; the third reaches 0.6 s and the object
    // goes.
    stepFrames(2, 0.2);
    EXPECT_TRUE(ref);
    step(0.2);
    EXPECT_FALSE(ref);
}

TEST_F(LifecycleTest, DelayedDestroyMeetsTheFrameItNamesDespiteRounding) {
    SceneObject* o = make("o");
    ObjectRef<SceneObject> ref(o);
    // Comparing the summed time strictly with 1.0 would keep the object for an eleventh frame, so
    // the engine has to allow for a small rounding error.
    eng().destroy(o, 1.0f);
    stepFrames(9, 0.1);
    EXPECT_TRUE(ref);
    step(0.1);  // ten 0.1 s frames sum to just under 1 in binary
    EXPECT_FALSE(ref);
}

// Throws from the hook named in throwIn, after the base class has logged the call, so the log
// shows that the hook was reached. The destroy case throws an int and not a standard exception,
// which covers the report that has no message text to show.
class Throwing : public Recorder {
public:
    using Recorder::Recorder;
    std::string throwIn;
    void awake() override { Recorder::awake(); if (throwIn == "awake") throw std::runtime_error("in awake"); }
    void update() override { Recorder::update(); if (throwIn == "update") throw std::runtime_error("in update"); }
    void onBeforeDestroy() override { Recorder::onBeforeDestroy(); if (throwIn == "destroy") throw 7; }
};

TEST_F(LifecycleTest, ThrowingHookIsLoggedAndTheLifeCycleGoesOn) {
    std::vector<std::string> errors;
    uint64_t sub = Log::subscribe([&](const LogRecord& r) {
        // The engine reports a throwing hook at error level; other records are ignored so that the
        // count below stays exact.
        if (r.level == LogLevel::Error) errors.emplace_back(r.text);
    });
    SceneObject* o = make("o");
    auto t = std::make_unique<Throwing>("t");
    // The component is built by hand because awake runs inside addComponent, and the throw has to
    // be armed before that.
    t->throwIn = "awake";
    auto* thrower = static_cast<Throwing*>(o->addComponent(std::move(t)));
    ASSERT_NE(thrower, nullptr);  // still added and enabled
    o->addComponent<Recorder>("after");
    // From here on the component throws in each update, and "after" must still get its own update
    // and late update in both frames.
    thrower->throwIn = "update";
    step();
    step();
    EXPECT_EQ(Time::frameCount(), 2u);  // the frame was not left half done
    EXPECT_THAT(g_log, ElementsAre("t:awake", "t:enable", "after:awake", "after:enable", "t:start", "after:start",
                                   "t:update", "after:update", "t:late", "after:late", "t:update", "after:update",
                                   "t:late", "after:late"));
    thrower->throwIn = "destroy";
    ObjectRef<SceneObject> ref(o);
    eng().destroy(o);
    step();
    EXPECT_FALSE(ref);
    EXPECT_EQ(eng().sceneObjectCount(), 0u);
    Log::unsubscribe(sub);
    // One error from awake, two from the two updates and one from the destroy hook. The entry at
    // index 2 is the second update, with the same text as index 1.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "Exception in awake of \"o\": in awake");
    EXPECT_EQ(errors[1], "Exception in update of \"o\": in update");
    EXPECT_EQ(errors[3], "Exception in onBeforeDestroy of \"o\"");
}

// The failing hook has already left the per-frame list (it destroyed its own object); the report
// still names it and the rest of the pass runs.
TEST_F(LifecycleTest, HookThatDestroysItselfAndThrowsIsLoggedAndThePassGoesOn) {
    std::vector<std::string> errors;
    uint64_t sub = Log::subscribe([&](const LogRecord& r) {
        if (r.level == LogLevel::Error) errors.emplace_back(r.text);
    });
    make("first")->addComponent<Recorder>("a");
    // Placed between two recorders, so the log shows both that the pass reached this one and that
    // it carried on to "b".
    auto* t = make("gone")->addComponent<Throwing>("t");
    make("last")->addComponent<Recorder>("b");
    step();
    g_log.clear();
    t->throwIn = "update";
    t->onUpdate = [&](Recorder& self) { eng().destroyImmediate(self.sceneObject()); };
    step();
    Log::unsubscribe(sub);
    // "t" has no late line because it was gone by then, while "b" still gets both of its hooks.
    EXPECT_THAT(g_log, ElementsAre("a:update", "t:update", "t:disable", "t:destroy", "b:update", "a:late", "b:late"));
    EXPECT_THAT(errors, ElementsAre("Exception in update of \"gone\": in update"));
}

// Frees another object from its destructor, as an owner of a helper object might.
class TakesFriendAlong : public Component {
public:
    ObjectRef<SceneObject> other;
    ~TakesFriendAlong() override {
        // The reference reads empty if the other object went first, in which case there is nothing
        // to destroy.
        if (SceneObject* o = other.get()) Engine::instance().destroyImmediate(o);
    }
};

// Counts destructor runs through a pointer that outlives the component: 0 would mean it was never
// freed and 2 that it was freed twice.
struct Counted : Component {
    int* freed;
    explicit Counted(int* f) : freed(f) {}
    ~Counted() override { ++*freed; }
};

TEST_F(LifecycleTest, DestructorDestroyingAnotherObjectAtFrameEndIsSafe) {
    int freed = 0;
    SceneObject* a = make("a");
    SceneObject* b = make("b");
    b->addComponent<Counted>(&freed);
    a->addComponent<TakesFriendAlong>()->other = b;
    // Only "a" is queued. "b" goes solely through the destructor of the component on "a", which
    // means a destroy begins while the engine is already freeing objects.
    eng().destroy(a);
    step();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(eng().sceneObjectCount(), 0u);
}

TEST_F(LifecycleTest, ChildMovedAwayInsideItsDestroyHookStillGoes) {
    SceneObject* parent = make("parent");
    SceneObject* child = make("child", parent);
    child->addComponent<Recorder>("c");
    ObjectRef<SceneObject> childRef(child);
    // Detaches its object from the parent while that parent is being destroyed. The child must
    // still go with it and must not be left behind as a new root.
    struct Escapes : Component {
        void onDisable() override { transform()->setParent(nullptr); }
    };
    child->addComponent<Escapes>();
    eng().destroyImmediate(parent);
    EXPECT_FALSE(childRef);
    EXPECT_TRUE(eng().rootObjects().empty());
    EXPECT_EQ(eng().sceneObjectCount(), 0u);
}

TEST_F(LifecycleTest, DestroyImmediateInsideOwnUpdateStopsFurtherHooks) {
    SceneObject* o = make("o");
    auto* a = o->addComponent<Recorder>("a");
    auto* b = o->addComponent<Recorder>("b");
    step();
    g_log.clear();
    ObjectRef<Recorder> aRef(a), bRef(b);
    a->onUpdate = [&](Recorder& self) {
        eng().destroyImmediate(&self);
        eng().destroyImmediate(b);  // b comes later in the same pass: it must not be updated
    };
    step();
    // "b" gets its disable and destroy hooks but no update, and neither component reaches late
    // update.
    EXPECT_THAT(g_log, ElementsAre("a:update", "a:disable", "a:destroy", "b:disable", "b:destroy"));
    EXPECT_FALSE(aRef);
    EXPECT_FALSE(bRef);
    EXPECT_EQ(o->getComponent<Recorder>(), nullptr);
    // Destroying components leaves their object alive.
    EXPECT_TRUE(ObjectRef<SceneObject>(o));
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
    SceneObject* o = make("o");
    auto* a = o->addComponent<Recorder>("a");
    step();
    g_log.clear();
    a->onUpdate = [&](Recorder& self) {
        self.onUpdate = nullptr;
        make("late")->addComponent<Recorder>("n");
    };
    step();
    // The new component wakes inside the running update, but it gets no start, update or late
    // update in that frame, even though the late pass has yet to begin.
    EXPECT_THAT(g_log, ElementsAre("a:update", "n:awake", "n:enable", "a:late"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("n:start", "a:update", "n:update", "a:late", "n:late"));
}

// Components waiting for their start hook, destroyed before it: one further on in the same start
// pass, and ones that a start hook queued, destroyed later in that frame (their memory is gone by the
// next start pass) while components queued after them wait too.
TEST_F(LifecycleTest, ComponentDestroyedBeforeItsStartNeverStartsAndTheOthersDo) {
    std::vector<Recorder*> r;
    for (const char* tag : {"a", "b", "c"}) r.push_back(make(tag)->addComponent<Recorder>(tag));
    std::vector<Recorder*> queued;
    // Runs in the start pass and queues four more components. They wake at once, but their own
    // start has to wait for the next frame's pass.
    r[0]->onStart = [&](Recorder&) {
        for (const char* tag : {"n1", "n2", "n3", "n4"}) queued.push_back(make(tag)->addComponent<Recorder>(tag));
    };
    // "c" is later in the same start pass, so it is destroyed while already waiting its turn. It
    // logs disable and destroy but never start.
    r[1]->onStart = [&](Recorder&) { eng().destroyImmediate(r[2]); };
    r[0]->onUpdate = [&](Recorder& self) {
        self.onUpdate = nullptr;
        for (const char* tag : {"m1", "m2", "m3"}) make(tag)->addComponent<Recorder>(tag);
        // "n2" loses only its component and "n4" its whole object. Both were waiting to start,
        // with "n3" between them and the m components queued behind.
        eng().destroyImmediate(queued[1]);
        eng().destroyImmediate(queued[3]->sceneObject());
    };
    step();
    EXPECT_THAT(g_log, ElementsAre("a:awake", "a:enable", "b:awake", "b:enable", "c:awake", "c:enable", "a:start",
                                   "n1:awake", "n1:enable", "n2:awake", "n2:enable", "n3:awake", "n3:enable",
                                   "n4:awake", "n4:enable", "b:start", "c:disable", "c:destroy", "a:update",
                                   "m1:awake", "m1:enable", "m2:awake", "m2:enable", "m3:awake", "m3:enable",
                                   "n2:disable", "n2:destroy", "n4:disable", "n4:destroy", "b:update", "a:late",
                                   "b:late"));
    g_log.clear();
    step();
    // The five remaining components start in the order they were queued, n1, n3, m1, m2, m3, and
    // all before the first update of the frame.
    EXPECT_THAT(g_log, ElementsAre("n1:start", "n3:start", "m1:start", "m2:start", "m3:start", "a:update", "b:update",
                                   "n1:update", "n3:update", "m1:update", "m2:update", "m3:update", "a:late",
                                   "b:late", "n1:late", "n3:late", "m1:late", "m2:late", "m3:late"));
}

TEST_F(LifecycleTest, ComponentDestroyingItselfInAwakeIsNotReturned) {
    // The pattern of a process-wide component: a duplicate removes itself when it wakes.
    SceneObject* o = make("o");
    auto* first = o->addComponent<Recorder>("first");
    auto dup = std::make_unique<Recorder>("dup");
    dup->onAwake = [&](Recorder& self) { eng().destroyImmediate(&self); };
    Component* added = o->addComponent(std::move(dup));
    // Null tells the caller that the component did not survive its own awake hook, so no pointer
    // to it is handed out.
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(o->getComponents<Recorder>(), std::vector<Recorder*>{first});
    step();
    // "dup" goes before it was ever enabled, so its log holds neither an enable nor a disable
    // line.
    EXPECT_THAT(g_log, ElementsAre("first:awake", "first:enable", "dup:awake", "dup:destroy", "first:start",
                                   "first:update", "first:late"));
}

TEST_F(LifecycleTest, ObjectsNeverShareOrReuseInstanceIds) {
    SceneObject* a = make("a");
    uint32_t first = a->instanceId();
    eng().destroyImmediate(a);
    step();
    SceneObject* b = make("b");
    auto* c = b->addComponent<Recorder>();
    // Ids keep growing even after the first object has been destroyed, so an old id cannot come to
    // mean a new object. Components and transforms have ids of their own, distinct from their
    // object's.
    EXPECT_GT(b->instanceId(), first);
    EXPECT_NE(c->instanceId(), b->instanceId());
    EXPECT_NE(b->transform()->instanceId(), b->instanceId());
}

TEST_F(LifecycleTest, ResetRunsDestroyHooksAndLeavesHandlesEmpty) {
    SceneObject* o = make("o");
    o->addComponent<Recorder>("a");
    ObjectRef<SceneObject> ref(o);
    g_log.clear();
    Engine::reset();
    // A reset fires the same hooks in the same order as an ordinary destroy, with no frame step
    // needed.
    EXPECT_THAT(g_log, ElementsAre("a:disable", "a:destroy"));
    EXPECT_FALSE(ref);
    EXPECT_EQ(eng().sceneObjectCount(), 0u);
}

TEST_F(LifecycleTest, FixedUpdateRunsBeforeUpdate) {
    Time::setFixedDeltaTime(0.02f);
    make("o")->addComponent<Recorder>("a");
    g_log.clear();
    // A frame of 0.04 s holds two fixed steps of 0.02 s. Start comes before the first of them, so
    // a fixed update can rely on it having run.
    step(0.04);
    EXPECT_THAT(g_log, ElementsAre("a:start", "a:fixed", "a:fixed", "a:update", "a:late"));
}

}  // namespace
