// Scene hierarchy: lookup by name and path, components in children, sibling order, scenes, copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "support/engine_fixture.h"

using namespace engine;

namespace {

// Checks the scene tree from lookup to teardown, with small components that make the engine's work
// visible. Markers carry a number that identifies them in search results and a count of their
// awake calls, which tells a copied component that woke from one that did not. The largest test
// applies the same random operations to the engine and to a plain vector of roots, then compares
// the two after each operation. The remaining tests build small trees by hand and check lookup,
// activation, scene loading, copying and creation by registered name.
class Marker : public Component {
public:
    explicit Marker(int v = 0) : value(v) {}
    int value;
    int awakeCount = 0;
    void awake() override { ++awakeCount; }
    // Only the value is passed on. The copy's awake count starts at 0, so a count of 1 on a copy
    // means its own awake hook ran.
    std::unique_ptr<Component> clone() const override { return std::make_unique<Marker>(value); }
    std::string_view typeName() const override { return "Marker"; }
};

// Has no clone override, so instantiating an object leaves this component out of the copy. It also
// serves as a type that a parent search must fail to find.
class Plain : public Component {};

// Null except during the final teardown of the root order test, so the destroy hooks that run in
// the random phase record nothing. It points at a local vector and must be cleared before that
// vector goes.
std::vector<std::string>* g_destroyed = nullptr;

// Records its object's name when its destroy hook runs.
class DestroyNote : public Component {
public:
    void onBeforeDestroy() override {
        if (g_destroyed) g_destroyed->push_back(name());
    }
};

using HierarchyTest = tamlo::test::EngineFixture;

TEST_F(HierarchyTest, FindByNameAndPathSeesOnlyActiveObjects) {
    SceneObject* canvas = make("StartViewCanvas");
    SceneObject* slider = make("_AppLoadingSlider", canvas);
    SceneObject* text = make("_AppLoadingText", canvas);
    SceneObject* deep = make("deep", text);

    // A bare name matches at any depth, while a name with a slash is read as a path from a root.
    // The leading slash is optional.
    EXPECT_EQ(eng().find("_AppLoadingText"), text);
    EXPECT_EQ(eng().find("StartViewCanvas/_AppLoadingSlider"), slider);
    EXPECT_EQ(eng().find("/StartViewCanvas/_AppLoadingText/deep"), deep);
    EXPECT_EQ(eng().find("_AppLoadingText/deep"), nullptr);  // a path starts at a root
    EXPECT_EQ(eng().find("StartViewCanvas/missing"), nullptr);
    // A search from a transform is relative to it, so the path leaves out the canvas's own name.
    EXPECT_EQ(canvas->transform()->find("_AppLoadingText/deep"), deep->transform());

    text->setActive(false);
    EXPECT_EQ(eng().find("_AppLoadingText"), nullptr);
    // The object's own active flag is still set; its inactive parent is enough to hide it.
    EXPECT_EQ(eng().find("deep"), nullptr);
    EXPECT_EQ(eng().find("StartViewCanvas/_AppLoadingText/deep"), nullptr);
    EXPECT_EQ(canvas->transform()->find("_AppLoadingText"), text->transform());  // transforms see inactive ones
}

TEST_F(HierarchyTest, ComponentsInChildrenComeInDepthFirstPreOrder) {
    SceneObject* root = make("root");
    SceneObject* a = make("a", root);
    SceneObject* a1 = make("a1", a);
    SceneObject* b = make("b", root);
    SceneObject* b1 = make("b1", b);
    // Markers are added in a different order from the tree order, and their values 1 to 5 give the
    // expected result order. A search that returned them in order of creation would fail.
    Marker* mb1 = b1->addComponent<Marker>(5);
    Marker* ma1 = a1->addComponent<Marker>(3);
    Marker* mb = b->addComponent<Marker>(4);
    Marker* mroot = root->addComponent<Marker>(1);
    Marker* mroot2 = root->addComponent<Marker>(2);

    EXPECT_EQ(root->getComponentsInChildren<Marker>(), (std::vector<Marker*>{mroot, mroot2, ma1, mb, mb1}));
    a->setActive(false);
    // Turning off "a" also drops the marker on its child "a1", unless inactive objects are asked
    // for.
    EXPECT_EQ(root->getComponentsInChildren<Marker>(), (std::vector<Marker*>{mroot, mroot2, mb, mb1}));
    EXPECT_EQ(root->getComponentsInChildren<Marker>(true).size(), 5u);
    EXPECT_EQ(a->getComponentInChildren<Marker>(), nullptr);
    EXPECT_EQ(a->getComponentInChildren<Marker>(true), ma1);
    // The search through parents begins with the object itself.
    EXPECT_EQ(b1->getComponentInParent<Marker>(), mb1);
    EXPECT_EQ(a1->getComponentInParent<Plain>(), nullptr);
    EXPECT_EQ(root->getComponent<Transform>(), root->transform());
    EXPECT_EQ(root->getComponents<Component>().size(), 3u);  // the transform counts
}

TEST_F(HierarchyTest, SiblingOrderAndRootsFollowCreationAndMoves) {
    SceneObject* r1 = make("r1");
    SceneObject* r2 = make("r2");
    SceneObject* c1 = make("c1", r1);
    SceneObject* c2 = make("c2", r1);
    EXPECT_EQ(eng().rootObjects(), (std::vector<SceneObject*>{r1, r2}));
    EXPECT_EQ(c2->transform()->siblingIndex(), 1);
    c2->transform()->setAsFirstSibling();
    EXPECT_EQ(r1->transform()->child(0), c2->transform());
    // Two children fill indexes 0 and 1; an index past the end gives null.
    EXPECT_EQ(r1->transform()->child(2), nullptr);

    c1->transform()->setParent(nullptr);
    // A detached child joins the end of the root list, although it was created before some later
    // moves.
    EXPECT_EQ(eng().rootObjects(), (std::vector<SceneObject*>{r1, r2, c1}));
    r1->transform()->setParent(c2->transform());  // would make a cycle: refused
    EXPECT_EQ(r1->transform()->parent(), nullptr);
}

// The root list against a plain ordered list: destroys (immediate and deferred, from anywhere in the
// list), moves under another object and back, and sibling moves, in numbers large enough that removed
// roots pile up and get squeezed out many times. Order is what find(), hierarchy-order searches and
// teardown hooks rely on.
TEST_F(HierarchyTest, RootOrderSurvivesManyDestroysAndMoves) {
    // The fixed seed makes a failure repeat at the same operation.
    std::mt19937 rng(1234);
    // The distribution includes both ends, hence n - 1. An n of 0 would wrap around to a huge
    // bound, so callers must rule out an empty list first.
    auto rnd = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::vector<SceneObject*> model;
    std::vector<ObjectRef<SceneObject>> children;  // objects moved under a root (may be gone since)
    int serial = 0;
    auto makeRoot = [&] {
        // Names repeat, so find() must give the first in order.
        SceneObject* o = make("n" + std::to_string(serial++ % 13));
        o->addComponent<DestroyNote>();
        model.push_back(o);
    };
    // A fatal assertion in here leaves only the lambda, so the main loop has to ask for
    // HasFatalFailure itself. The whole order is compared each time, but sibling indexes are
    // checked for every root only when full is set, otherwise for at most three random ones.
    auto check = [&](bool full) {
        ASSERT_EQ(eng().rootObjects(), model);
        for (size_t k = 0; k < (full ? model.size() : std::min<size_t>(model.size(), 3)); ++k) {
            size_t i = full ? k : rnd(model.size());
            ASSERT_EQ(model[i]->transform()->siblingIndex(), static_cast<int>(i));
        }
        std::string name = "n" + std::to_string(rnd(13));
        auto first = std::find_if(model.begin(), model.end(), [&](SceneObject* o) { return o->name() == name; });
        ASSERT_EQ(eng().find(name), first == model.end() ? nullptr : *first);
    };
    // Removes the object from the model and hands back its pointer, so that the caller can make
    // the matching change in the engine.
    auto takeOut = [&](size_t i) {
        SceneObject* o = model[i];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        return o;
    };

    for (int i = 0; i < 300; ++i) makeRoot();
    for (int op = 0; op < 3000; ++op) {
        // An empty model forces a creation, which lets the other cases draw an index without
        // checking for an empty list.
        switch (model.empty() ? 0 : rnd(8)) {
            case 0:
            case 1:
                makeRoot();
                break;
            case 2:
                eng().destroyImmediate(takeOut(rnd(model.size())));
                break;
            case 3: {
                // Queues one to six deferred destroys, or fewer when fewer roots remain, so that a
                // single frame end has to remove several roots together.
                for (size_t k = rnd(std::min<size_t>(model.size(), 6)) + 1; k > 0 && !model.empty(); --k)
                    eng().destroy(takeOut(rnd(model.size())));
                step();
                break;
            }
            case 4:
                if (model.size() > 1) {
                    SceneObject* o = takeOut(rnd(model.size()));
                    // The new parent is drawn after the object has left the model, so an object is
                    // never chosen as its own parent.
                    o->transform()->setParent(model[rnd(model.size())]->transform());
                    o->setName("moved");  // find() searches below the roots too
                    children.emplace_back(o);
                }
                break;
            case 5: {
                // Destroying a root takes the objects below it along. Their references then read
                // empty and must be dropped before one is picked.
                std::erase_if(children, [](const ObjectRef<SceneObject>& c) { return !c; });
                if (children.empty()) break;
                size_t k = rnd(children.size());
                SceneObject* o = children[k].get();
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(k));
                o->transform()->setParent(nullptr);
                o->setName("n" + std::to_string(rnd(13)));
                model.push_back(o);  // a new root goes last
                break;
            }
            case 6: {
                size_t from = rnd(model.size());
                // With 10 roots the target runs from -2 to 11. The object is taken out before
                // clamping, so 9 remain and the valid places are 0 to 9: a target of 11 becomes 9,
                // the end of the list, and -2 becomes 0.
                int to = static_cast<int>(rnd(model.size() + 4)) - 2;  // out of range is clamped
                SceneObject* o = takeOut(from);
                size_t at = static_cast<size_t>(std::clamp(to, 0, static_cast<int>(model.size())));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), o);
                o->transform()->setSiblingIndex(to);
                break;
            }
            case 7:
                // Most of the list at once, in random order.
                for (size_t k = model.size() * 2 / 3; k > 0; --k) eng().destroyImmediate(takeOut(rnd(model.size())));
                break;
        }
        // Checking every sibling index on each operation would be slow, so that is done on every
        // hundredth one.
        check(op % 100 == 0);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after operation " << op;
            return;
        }
    }
    check(true);

    // Teardown runs the destroy hooks root by root, in order.
    std::erase_if(children, [](const ObjectRef<SceneObject>& c) { return !c; });
    // Objects below the roots go first, while recording is still off. What remains is the roots
    // alone, so the hook order can be compared directly with the model.
    for (auto& c : children) eng().destroyImmediate(c.get());
    std::vector<std::string> destroyed, expected;
    for (SceneObject* o : model) expected.push_back(o->name());
    g_destroyed = &destroyed;
    Engine::reset();
    g_destroyed = nullptr;
    EXPECT_EQ(destroyed, expected);
}

TEST_F(HierarchyTest, MovingUnderAnInactiveParentDisablesAndDropsHooks) {
    SceneObject* off = make("off");
    off->setActive(false);
    SceneObject* o = make("o");
    auto* m = o->addComponent<Marker>();
    EXPECT_TRUE(m->isActiveAndEnabled());
    // The object's own flag stays set; the inactive parent alone disables the component.
    o->transform()->setParent(off->transform());
    EXPECT_FALSE(m->isActiveAndEnabled());
    EXPECT_FALSE(o->activeInHierarchy());
}

TEST_F(HierarchyTest, LoadSceneKeepsSurvivorsAndBuildsTheNewScene) {
    SceneObject* keep = make("keep");
    SceneObject* keepChild = make("keepChild", keep);
    SceneObject* gone = make("gone");
    ObjectRef<SceneObject> goneRef(gone);
    // The mark is set through the child, yet the root "keep" is what has to survive the load
    // below.
    eng().dontDestroyOnLoad(keepChild);  // marks its root
    std::vector<std::string> loaded;
    eng().addSceneLoadedListener([&](const std::string& n) { loaded.push_back(n); });
    eng().registerScene("Battle", [&] { make("battleRoot"); });

    EXPECT_TRUE(eng().loadScene("Battle"));
    EXPECT_FALSE(goneRef);
    EXPECT_TRUE(ObjectRef<SceneObject>(keep));
    EXPECT_NE(eng().find("battleRoot"), nullptr);
    EXPECT_EQ(eng().activeSceneName(), "Battle");

    std::vector<std::string> additiveAsked;
    // The loader reports whether it could supply the scene. A refusal makes the additive load
    // return false, and the scene-loaded listener is not called for that name.
    eng().setAdditiveSceneLoader([&](const std::string& n) {
        additiveAsked.push_back(n);
        if (n != "FromBundle") return false;
        make("bundleRoot");
        return true;
    });
    EXPECT_TRUE(eng().loadSceneAdditive("FromBundle"));
    EXPECT_FALSE(eng().loadSceneAdditive("Nowhere"));
    EXPECT_NE(eng().find("battleRoot"), nullptr);  // additive keeps what is there
    EXPECT_NE(eng().find("bundleRoot"), nullptr);
    EXPECT_EQ(additiveAsked, (std::vector<std::string>{"FromBundle", "Nowhere"}));
    EXPECT_EQ(loaded, (std::vector<std::string>{"Battle", "FromBundle"}));
}

TEST_F(HierarchyTest, InstantiateCopiesTreeAndClonableComponents) {
    SceneObject* tpl = make("Tpl");
    tpl->setTag("MainCamera");
    tpl->transform()->setLocalPosition({1, 2, 3});
    SceneObject* child = make("child", tpl);
    child->addComponent<Marker>(7);
    child->addComponent<Plain>();  // cannot be copied
    SceneObject* hidden = make("hidden", tpl);
    hidden->addComponent<Marker>(8);
    hidden->setActive(false);
    SceneObject* holder = make("holder");
    holder->transform()->setLocalPosition({10, 0, 0});

    // Local position is kept under the new parent, so the copy lands at 10 + 1 = 11 on the x axis.
    SceneObject* copy = eng().instantiate(*tpl, holder->transform());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->instanceId(), tpl->instanceId());
    EXPECT_EQ(copy->tag(), "MainCamera");
    EXPECT_EQ(copy->transform()->position(), (Vector3{11, 2, 3}));
    auto markers = copy->getComponentsInChildren<Marker>(true);
    // Both markers are copied, including the one on the inactive object, whose awake hook has not
    // run.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0]->value, 7);
    EXPECT_EQ(markers[0]->awakeCount, 1);
    EXPECT_EQ(markers[1]->awakeCount, 0);  // its object is inactive
    EXPECT_EQ(copy->transform()->find("child")->sceneObject()->getComponent<Plain>(), nullptr);
    EXPECT_EQ(child->getComponent<Marker>()->value, 7);  // original untouched
}

TEST_F(HierarchyTest, ComponentRegistryCreatesByName) {
    ComponentRegistry::registerType<Marker>("Marker");
    EXPECT_TRUE(ComponentRegistry::isRegistered("Marker"));
    auto c = ComponentRegistry::create("Marker");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<Marker*>(c.get()), nullptr);
    // An unregistered name gives null, which callers have to check for.
    EXPECT_EQ(ComponentRegistry::create("Nope"), nullptr);
}

}  // namespace
