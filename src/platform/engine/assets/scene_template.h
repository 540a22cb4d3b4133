// Templates (scene object trees to copy) and scenes (trees loaded additively), read from JSON.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

class SceneObject;
class Transform;

// References from a component's fields to nodes of the same copy, written {"node": "a/b"} in
// templates: child names below the copy's root ("" is the root itself). A field reader records where
// each node goes; every copy resolves them once all of its objects exist, before any wake hook runs.
// A node the copy lacks arrives as nullptr.
class NodeRefs {
public:
    using Assign = std::function<void(Component& copy, Transform* node)>;
    struct Binding {
        std::string path;
        Assign assign;
    };
    // {"node": "a/b"} records the path; null records nothing (the field stays empty). false otherwise.
    bool read(const nlohmann::json& v, Assign assign);
    // The same for one component type: `assign` receives the copy as a T.
    template <class T, class F>
    bool read(const nlohmann::json& v, F assign) {
        return read(v, [assign](Component& c, Transform* node) {
            if (auto* t = dynamic_cast<T*>(&c)) assign(*t, node);
        });
    }
    void add(std::string path, Assign assign) { bindings_.push_back({std::move(path), std::move(assign)}); }
    const std::vector<Binding>& bindings() const { return bindings_; }
    std::vector<Binding> take() { return std::move(bindings_); }

private:
    std::vector<Binding> bindings_;
};

// Field readers by registered component type name: a template names a component by type and lists
// its fields; the reader of that type applies them (asset references resolved through `resolve`,
// node references recorded in `nodes`).
class ComponentFields {
public:
    using Reader = std::function<bool(Component& component, const nlohmann::json& fields, const AssetResolver& resolve,
                                      std::string& error)>;
    using NodeReader = std::function<bool(Component& component, const nlohmann::json& fields,
                                          const AssetResolver& resolve, NodeRefs& nodes, std::string& error)>;
    static void registerReader(std::string typeName, Reader reader);
    static void registerReader(std::string typeName, NodeReader reader);
    static const NodeReader* reader(std::string_view typeName);
};

// Registers this module's component types (SpriteRenderer, Animator, AudioSource, Camera, BoxCollider2D,
// Rigidbody2D) and their field readers, unless another
// module registered the names first. Safe to call more than once.
void registerAssetComponentTypes();

// One node of a template tree.
struct TemplateNode {
    std::string name;
    bool active = true;
    int layer = 0;
    std::string tag = "Untagged";
    Vector3 position{0, 0, 0};
    Vector3 eulerAngles{0, 0, 0};
    Vector3 scale{1, 1, 1};
    struct ComponentEntry {
        std::string type;
        std::unique_ptr<Component> prototype;  // fields applied; never attached to a scene object
        std::shared_ptr<const nlohmann::json> fields;  // to build a fresh one when the type cannot clone
        std::vector<NodeRefs::Binding> nodes;          // resolved in each copy
    };
    std::vector<ComponentEntry> components;
    std::vector<TemplateNode> children;
};

// Reads a node tree: {"name", "active", "layer", "tag", "transform": {"position", "rotation" (Euler
// degrees), "scale"}, "components": [{"type", "fields"}], "children": [...]}. Depth and size are
// bounded so hostile files cannot exhaust the stack.
bool parseTemplateNode(const nlohmann::json& j, TemplateNode& out, const AssetResolver& resolve, std::string& error,
                       int depth = 0);
// Warns about node references of the tree that name no node below `root`; they resolve to nullptr.
void checkNodeRefs(const TemplateNode& root, const std::string& where);
// Builds a fresh scene object tree from the node; node references resolve against the new root once
// the whole tree exists, then awake hooks run.
SceneObject* buildTemplateNode(const TemplateNode& node, Transform* parent);

class SceneTemplate : public Asset {
public:
    static constexpr AssetType kType = AssetType::Template;
    explicit SceneTemplate(std::string name) : Asset(std::move(name)) {}
    ~SceneTemplate() override;
    static std::shared_ptr<SceneTemplate> parse(std::string name, std::string_view json, const AssetResolver& resolve,
                                                std::string& error);
    const TemplateNode& root() const { return root_; }
    void unload() override { root_ = TemplateNode{}; }

private:
    TemplateNode root_;
};

class SceneAsset : public Asset {
public:
    static constexpr AssetType kType = AssetType::Scene;
    explicit SceneAsset(std::string name) : Asset(std::move(name)) {}
    ~SceneAsset() override;
    // {"roots": [node, ...]}
    static std::shared_ptr<SceneAsset> parse(std::string name, std::string_view json, const AssetResolver& resolve,
                                             std::string& error);
    const std::vector<TemplateNode>& roots() const { return roots_; }
    void unload() override { roots_.clear(); }

private:
    std::vector<TemplateNode> roots_;
};

}  // namespace engine
