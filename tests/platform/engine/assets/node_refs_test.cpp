// References between the objects of one copy: {"node": ...} fields of templates, and references moved
// into the copy when a live tree is copied.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "support/engine_fixture.h"
#include "support/log_capture.h"

using namespace engine;

namespace {

// Names a node, a list of nodes and a component; records what it saw when it woke.
class Pointer : public Component, public ReferencesObjects {
public:
    // Checks that references between nodes end up inside the right copy, for templates read from
    // JSON and for live trees. Three small components drive the tests: one that holds references
    // and moves them itself, one that cannot be cloned and one that is clonable but holds nothing.
    // The fixture registers field readers for the first two, so JSON can fill them. A reader does
    // not store a node itself but hands over a setter, which is later run on a copy's component
    // with the node found in that copy. Live copies instead clone the references and then remap
    // them.
    ObjectRef<Transform> target;
    std::vector<ObjectRef<Transform>> list;
    ObjectRef<Component> other;
    std::string seenAtWake;

    // Records the target's name and its root's name, such as "hand@unit", or "-" if no target is
    // set. The string shows whether references were in place before the component woke.
    void awake() override {
        seenAtWake = target ? target->sceneObject()->name() + "@" + target->root()->sceneObject()->name() : "-";
    }
    // The clone starts with references to the original's objects; remapReferences moves them
    // afterwards.
    std::unique_ptr<Component> clone() const override {
        auto c = std::make_unique<Pointer>();
        c->target = target;
        c->list = list;
        c->other = other;
        return c;
    }
    // Every reference the component holds has to be passed to the map. One left out would go on
    // pointing at the original tree.
    void remapReferences(const CopyMap& map) override {
        map.remap(target);
        for (auto& r : list) map.remap(r);
        map.remap(other);
    }
    std::string_view typeName() const override { return "Pointer"; }
};

// Cannot copy itself: every copy is rebuilt from the template's fields.
class Rebuilt : public Component {
public:
    ObjectRef<Transform> target;
    std::string_view typeName() const override { return "Rebuilt"; }
};

// Two of these on one node let a test tell whether a component reference reached the right one of
// several equal types.
class Plain : public Component {
public:
    std::unique_ptr<Component> clone() const override { return std::make_unique<Plain>(); }
    std::string_view typeName() const override { return "Plain"; }
};

// Field reader for Pointer. It returns false with a message naming the field if a value is no node
// reference, and the same happens for an unknown key, since ok then stays false.
bool readPointer(Component& c, const nlohmann::json& fields, const AssetResolver&, NodeRefs& nodes,
                 std::string& error) {
    auto& p = static_cast<Pointer&>(c);
    for (const auto& [key, v] : fields.items()) {
        bool ok = false;
        if (key == "target") {
            // The setter writes to the copy it is given, not to p, so the component being read
            // keeps an empty target.
            ok = nodes.read<Pointer>(v, [](Pointer& copy, Transform* t) { copy.target = t; });
        } else if (key == "list" && v.is_array()) {
            // Sized up front with empty references, because the setters below index into the
            // copy's list, which gets its length by cloning this one.
            p.list.assign(v.size(), nullptr);
            ok = true;
            // The loop stops at the first bad element, and the whole field is then refused.
            for (size_t i = 0; i < v.size() && ok; ++i)
                ok = nodes.read<Pointer>(v[i], [i](Pointer& copy, Transform* t) { copy.list[i] = t; });
        }
        if (!ok) return error = "Pointer." + key + " is no node reference", false;
    }
    return true;
}

class NodeRefsTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        registerAssetComponentTypes();
        // SetUp runs before each test while the registry outlives the fixture, so the types are
        // registered only once.
        if (!ComponentRegistry::isRegistered("Pointer")) {
            ComponentRegistry::registerType<Pointer>("Pointer");
            ComponentFields::registerReader("Pointer", ComponentFields::NodeReader(readPointer));
            ComponentRegistry::registerType<Rebuilt>("Rebuilt");
            ComponentFields::registerReader(
                "Rebuilt", ComponentFields::NodeReader([](Component&, const nlohmann::json& f, const AssetResolver&,
                                                          NodeRefs& nodes, std::string&) {
                    // A missing target is passed on as JSON null, which stands for no reference.
                    return nodes.read<Rebuilt>(f.value("target", nlohmann::json()),
                                               [](Rebuilt& copy, Transform* t) { copy.target = t; });
                }));
        }
    }
    std::shared_ptr<SceneTemplate> parse(const std::string& json, std::string* errorOut = nullptr) {
        std::string error;
        auto t = SceneTemplate::parse("unit", json, nullptr, error);
        if (errorOut) *errorOut = error;
        return t;
    }
};

// Node paths are relative to the template's root, not to the node that holds the component:
// "body/hand" is used from body itself. The list covers the root, null, a path that does not exist
// and a sibling.
constexpr const char* kUnit = R"({"name":"unit","children":[
    {"name":"body","components":[
        {"type":"Pointer","fields":{"target":{"node":"body/hand"},"list":[{"node":""},null,{"node":"gone"},{"node":"head"}]}},
        {"type":"Rebuilt","fields":{"target":{"node":"head"}}}],
     "children":[{"name":"hand"}]},
    {"name":"head"}]})";

TEST_F(NodeRefsTest, TemplateCopiesResolveTheirOwnNodesBeforeWaking) {
    // Capturing has to start before parsing, because that is when the warning is logged.
    tamlo::test::LogCapture logs;
    auto tpl = parse(kUnit);
    ASSERT_TRUE(tpl);
    // The one path the template lacks is reported once, when the template is read.
    EXPECT_EQ(logs.count(LogLevel::Warning, "\"gone\""), 1);

    // Two copies of one template show that each resolves its paths in its own tree.
    SceneObject* a = instantiate(*tpl);
    SceneObject* b = instantiate(*tpl);
    for (SceneObject* copy : {a, b}) {
        auto* p = copy->transform()->find("body")->sceneObject()->getComponent<Pointer>();
        ASSERT_TRUE(p);
        // Had the target been set only after waking, this would read "-", since the template's own
        // component has none.
        EXPECT_EQ(p->seenAtWake, "hand@unit");
        EXPECT_EQ(p->target.get(), copy->transform()->find("body/hand"));
        ASSERT_EQ(p->list.size(), 4u);
        EXPECT_EQ(p->list[0].get(), copy->transform());  // "" is the copy's root
        EXPECT_EQ(p->list[1].get(), nullptr);             // null: no reference
        EXPECT_EQ(p->list[2].get(), nullptr);             // a node the copy lacks
        EXPECT_EQ(p->list[3].get(), copy->transform()->find("head"));
        auto* r = copy->transform()->find("body")->sceneObject()->getComponent<Rebuilt>();
        // This component is rebuilt from its fields instead of cloned, and must still get its
        // node.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->target.get(), copy->transform()->find("head"));
    }
    EXPECT_NE(a->transform()->find("body/hand"), b->transform()->find("body/hand"));
}

TEST_F(NodeRefsTest, MalformedNodeReferencesFailTheTemplate) {
    // In turn: a path that is no string, an extra key, a bare string, an asset reference and an
    // array.
    const char* bad[] = {
        R"({"node":3})", R"({"node":"a","extra":1})", R"("body/hand")", R"({"asset":"x"})", R"([])",
    };
    for (const char* v : bad) {
        std::string error;
        // The tail closes the fields, the component, the component list and the root object, so
        // only the inserted value is wrong.
        EXPECT_FALSE(parse(std::string(R"({"name":"u","components":[{"type":"Pointer","fields":{"target":)") + v +
                               "}}]}",
                           &error))
            << v;
        EXPECT_NE(error.find("Pointer.target"), std::string::npos) << error;
    }
}

TEST_F(NodeRefsTest, LiveCopiesMoveInsideReferencesAndKeepOutsideOnes) {
    SceneObject* outside = make("outside");
    SceneObject* root = make("root");
    SceneObject* arm = make("arm", root);
    SceneObject* hand = make("hand", arm);
    // A component that cannot copy itself sits before the referenced one: pairing must skip it.
    arm->addComponent<Rebuilt>();
    arm->addComponent<Plain>();
    auto* named = arm->addComponent<Plain>();
    auto* p = root->addComponent<Pointer>();
    // The target lies inside the copied tree, and the list mixes a node outside it, the root
    // itself and an empty reference.
    p->target = hand->transform();
    p->list = {outside->transform(), root->transform(), nullptr};
    // Refers to the second of two equal components, so finding the first one of that type would
    // not be enough.
    p->other = named;

    tamlo::test::LogCapture logs;
    SceneObject* copy = instantiate(*root);
    ASSERT_TRUE(copy);
    auto* q = copy->getComponent<Pointer>();
    ASSERT_TRUE(q);
    // The root is not renamed on copying, so this string only proves that the target was set at
    // waking; the next check proves which tree it belongs to.
    EXPECT_EQ(q->seenAtWake, "hand@root");
    EXPECT_EQ(q->target.get(), copy->transform()->find("arm/hand"));
    EXPECT_EQ(q->list[0].get(), outside->transform());
    EXPECT_EQ(q->list[1].get(), copy->transform());
    EXPECT_EQ(q->list[2].get(), nullptr);
    SceneObject* copiedArm = copy->transform()->find("arm")->sceneObject();
    // The copied arm lacks the Rebuilt component, so matching by plain position would be off by
    // one. Index 1 is the counterpart of named.
    auto plains = copiedArm->getComponents<Plain>();
    ASSERT_EQ(plains.size(), 2u);
    EXPECT_EQ(q->other.get(), plains[1]);
    // The original is untouched.
    EXPECT_EQ(p->target.get(), hand->transform());
    EXPECT_EQ(p->other.get(), named);

    // A copy of a template copy: the resolved nodes move again.
    auto tpl = parse(kUnit);
    ASSERT_TRUE(tpl);
    SceneObject* first = instantiate(*tpl);
    // The source is now a live tree with resolved references, so this goes through cloning and
    // remapping, not through the JSON paths.
    SceneObject* second = instantiate(*first);
    auto* s = second->transform()->find("body")->sceneObject()->getComponent<Pointer>();
    ASSERT_TRUE(s);
    // Without the remap this would still be the hand of the first copy.
    EXPECT_EQ(s->target.get(), second->transform()->find("body/hand"));
    EXPECT_EQ(s->list[0].get(), second->transform());
}

}  // namespace
