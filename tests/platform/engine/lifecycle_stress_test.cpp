// Life cycle under random changes made from inside every hook and routine.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "support/engine_fixture.h"

using namespace engine;

namespace {

// Runs a scene whose components change it at random from inside their own hooks and routines. Each
// hook rolls a chance and then calls one shared function, which picks a random object and creates,
// destroys, moves, toggles or copies something, or starts and stops routines; those changes can
// fire further hooks that do the same. The generator and the lists of objects and handles are
// reached through global pointers, which the test sets to fresh locals for each seed before
// creating any component.
std::mt19937* g_rng;
std::vector<ObjectRef<SceneObject>>* g_objs;
std::vector<RoutineHandle>* g_handles;
// Gives 0 to n - 1; n must be at least 1, so callers test for an empty list first.
int rnd(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(*g_rng);
}
SceneObject* pick() {
    if (g_objs->empty())
        return nullptr;
    // Null is a normal result even when the list has entries, because references to destroyed
    // objects stay in it until the test prunes them.
    return (*g_objs)[rnd((int)g_objs->size())].get();
}
void chaos(Component* self);
Routine chaosRoutine(Component* self, int depth) {
    for (int i = 0; i < 5; ++i) {
        switch (rnd(6)) {
            case 0:
                co_await nextFrame();
                break;
            case 1:
                co_await endOfFrame();
                break;
            case 2:
                co_await waitSeconds(0.05f);
                break;
            case 3:
                co_await fixedStep();
                break;
            case 4:
                // Nesting starts at depth 0 and stops at 3, so the chain of routines waiting on
                // one another stays short.
                if (depth < 3)
                    co_await chaosRoutine(self, depth + 1);
                break;
            case 5:
                if (!g_handles->empty()) {
                    // The handle is copied out because the vector can grow or be pruned while this
                    // routine is waiting.
                    RoutineHandle h = (*g_handles)[rnd((int)g_handles->size())];
                    co_await h;
                }
                break;
        }
        if (rnd(4) == 0)
            chaos(self);
    }
}
// Makes changes from every hook, with odds that suit how often a hook runs. Update does so one
// time in 3, while the enable, disable and destroy hooks, which the changes themselves can fire,
// do so one time in 30, which holds down the chains they set off.
struct Chaos : Component {
    void awake() override {
        if (rnd(20) == 0)
            chaos(this);
    }
    void start() override {
        if (rnd(5) == 0)
            chaos(this);
    }
    void update() override {
        if (rnd(3) == 0)
            chaos(this);
    }
    void lateUpdate() override {
        if (rnd(6) == 0)
            chaos(this);
    }
    void fixedUpdate() override {
        if (rnd(8) == 0)
            chaos(this);
    }
    void onEnable() override {
        if (rnd(30) == 0)
            chaos(this);
    }
    void onDisable() override {
        if (rnd(30) == 0)
            chaos(this);
    }
    void onBeforeDestroy() override {
        if (rnd(30) == 0)
            chaos(this);
    }
};
int g_depth = 0;  // hooks run by a change may make changes; kept shallow

void chaos(Component* self) {
    // Calls enter at depths 0 to 4, so at most five are nested before a further one returns
    // without a change.
    if (g_depth > 4)
        return;
    ++g_depth;
    Engine& e = Engine::instance();
    SceneObject* o = pick();
    switch (rnd(12)) {
        case 0: {
            SceneObject* n = e.createSceneObject("n", o && rnd(2) ? o->transform() : nullptr);
            g_objs->push_back(n);
            if (rnd(2))
                n->addComponent<Chaos>();
            break;
        }
        case 1:
            if (o)
                o->addComponent<Chaos>();
            break;
        case 2:
            // A zero delay goes at the end of the frame. With 0.03 s the object lives on into a
            // later frame when frames last 0.016 s, leaving time for other changes to reach it.
            if (o)
                e.destroy(o, rnd(2) ? 0.f : 0.03f);
            break;
        case 3:
            if (o)
                e.destroyImmediate(o);
            break;
        case 4:
            if (o)
                o->setActive(rnd(2));
            break;
        case 5:
            if (o) {
                // The new parent may be null, which makes the object a root, or lie below the
                // object itself, which would form a cycle.
                SceneObject* p = pick();
                o->transform()->setParent(p ? p->transform() : nullptr, rnd(2));
            }
            break;
        case 6:
            if (o) {
                auto cs = o->getComponents<Chaos>();
                if (!cs.empty())
                    cs[rnd((int)cs.size())]->setEnabled(rnd(2));
            }
            break;
        case 7:
            if (o) {
                auto cs = o->getComponents<Chaos>();
                if (!cs.empty()) {
                    if (rnd(2))
                        e.destroyImmediate(cs[0]);
                    else
                        e.destroy(cs[0]);
                }
            }
            break;
        case 8:
            // Routine changes act on the calling component, not on the picked object, so they are
            // skipped once that component is destroyed.
            if (self && !self->isDestroyed())
                g_handles->push_back(self->startRoutine(chaosRoutine(self, 0)));
            break;
        case 9:
            if (self && !self->isDestroyed() && !g_handles->empty())
                self->stopRoutine((*g_handles)[rnd((int)g_handles->size())]);
            break;
        case 10:
            if (self && !self->isDestroyed() && rnd(3) == 0)
                self->stopAllRoutines();
            break;
        case 11:
            if (o && rnd(4) == 0) {
                SceneObject* c = e.instantiate(*o, nullptr);
                // A copy joins the list, so later changes can pick it like any other object.
                if (c)
                    g_objs->push_back(c);
            }
            break;
    }
    --g_depth;
}
using LifecycleStress = tamlo::test::EngineFixture;

// Hooks and routines that create, destroy, move, (de)activate and stop at random, seeded: the sanitizer
// build turns any use of a freed object or leaked routine frame into a failure.
TEST_F(LifecycleStress, RandomChangesFromEveryHookAndRoutineStaySound) {
    // Each seed gives its own repeatable run.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        std::vector<ObjectRef<SceneObject>> objs;
        std::vector<RoutineHandle> handles;
        g_rng = &rng;
        g_objs = &objs;
        g_handles = &handles;
        for (int i = 0; i < 10; ++i) {
            auto* o = make("r");
            objs.push_back(o);
            o->addComponent<Chaos>();
        }
        for (int f = 0; f < 200; ++f) {
            // Mixing long and short frames shifts when timed waits, delayed destroys and fixed
            // steps fall due.
            step(rnd(3) == 0 ? 0.05 : 0.016);
            if (objs.size() > 200)
                std::erase_if(objs, [](auto& r) { return !r; });
            if (handles.size() > 200)
                std::erase_if(handles, [](auto& h) { return h.isDone(); });
            // Creation can outrun destruction, so a run ends early once it passes 300 objects.
            if (eng().sceneObjectCount() > 300)
                break;
        }
        // The reset must come while the generator and both lists are alive, because destroy hooks
        // still use them. The handles are dropped afterwards, and no routine may then remain
        // running.
        Engine::reset();
        handles.clear();
        EXPECT_EQ(Engine::instance().runningRoutineCount(), 0u);
    }
}
}  // namespace
