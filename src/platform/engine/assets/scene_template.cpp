/*
 * Turns JSON into template trees and template trees into live scene objects. Parsing makes one
 * prototype component per entry through the component registry and the field readers, so wrong
 * data fails at load; building clones those prototypes for each copy. References to other nodes
 * are only recorded as paths while parsing and are resolved once the whole copy exists.
 * buildTemplateNode keeps the new root inactive until everything is linked, and sets its active
 * state last. Component types must be registered before a node is parsed, which parseTemplateNode
 * sees to for the types known here.
 */
#include "platform/engine/assets/scene_template.h"

#include "platform/engine/assets/animator.h"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/engine/assets/audio_source.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/engine.h"
#include "platform/engine/camera.h"
#include "platform/engine/log/log.h"
#include "platform/engine/physics2d.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {
// The test is depth > kMaxDepth, so a node at depth 64 is still read and one at 65 fails. This
// bounds the recursion of parseTemplateNode, and with it that of the functions that later walk the
// parsed tree.
constexpr int kMaxDepth = 64;

// std::less<> lets reader() look up a string_view without making a std::string first.
std::map<std::string, ComponentFields::NodeReader, std::less<>>& readers() {
    static std::map<std::string, ComponentFields::NodeReader, std::less<>> r;
    return r;
}

// A missing key counts as success and leaves out as it was, so a transform may give only some of
// its parts. A value of the wrong shape is an error, and out is written only after all three
// entries proved to be numbers.
bool readVector3(const nlohmann::json& j, const char* key, Vector3& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_array() || it->size() != 3) return false;
    for (const auto& v : *it) {
        if (!v.is_number()) return false;
    }
    out = Vector3{(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
    return true;
}

// Needs exactly two numbers and leaves out untouched otherwise.
bool readVector2(const nlohmann::json& v, Vector2& out) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return false;
    out = {v[0].get<float>(), v[1].get<float>()};
    return true;
}

// Each test pairs the key with the kind of its value, so a known key of the wrong kind ends in the
// same error as an unknown one. Fields before the bad one are already set by then; makeComponent
// drops the component on failure, so no half-read one gets out. The returns use the comma
// operator: error is assigned, then false is returned.
bool readBoxCollider2D(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* b = dynamic_cast<BoxCollider2D*>(&c);
    if (!b) return error = "BoxCollider2D fields given to another component type", false;
    for (const auto& [key, v] : fields.items()) {
        Vector2 xy;
        if (key == "size" && readVector2(v, xy)) {
            b->setSize(xy);
        } else if (key == "offset" && readVector2(v, xy)) {
            b->setOffset(xy);
        } else if (key == "isTrigger" && v.is_boolean()) {
            b->setTrigger(v.get<bool>());
        } else {
            return error = "BoxCollider2D has no field " + key + " of that kind", false;
        }
    }
    return true;
}

bool readRigidbody2D(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* b = dynamic_cast<Rigidbody2D*>(&c);
    if (!b) return error = "Rigidbody2D fields given to another component type", false;
    for (const auto& [key, v] : fields.items()) {
        // type is filled only for a string bodyType. Other keys fall past the three comparisons,
        // and so does an unknown body type, which then ends in the error because its key is not
        // "simulated".
        const std::string type = key == "bodyType" && v.is_string() ? v.get<std::string>() : "";
        if (type == "dynamic") {
            b->bodyType = Rigidbody2D::BodyType::Dynamic;
        } else if (type == "kinematic") {
            b->bodyType = Rigidbody2D::BodyType::Kinematic;
        } else if (type == "static") {
            b->bodyType = Rigidbody2D::BodyType::Static;
        } else if (key == "simulated" && v.is_boolean()) {
            b->simulated = v.get<bool>();
        } else {
            return error = "Rigidbody2D has no field " + key + " of that kind", false;
        }
    }
    return true;
}

bool readCamera(Component& c, const nlohmann::json& fields, const AssetResolver&, std::string& error) {
    auto* cam = dynamic_cast<Camera*>(&c);
    if (!cam) return error = "Camera fields given to another component type", false;
    for (const auto& [key, v] : fields.items()) {
        if (key == "orthographic" && v.is_boolean()) {
            cam->setOrthographic(v.get<bool>());
        } else if (key == "orthographicSize" && v.is_number()) {
            cam->setOrthographicSize(v.get<float>());
        } else if (key == "fieldOfView" && v.is_number()) {
            cam->setFieldOfView(v.get<float>());
        } else if (key == "depth" && v.is_number()) {
            cam->setDepth(v.get<float>());
        } else if (key == "cullingMask" && v.is_number_integer()) {
            // The mask is a set of bits, so 3.0 is refused here, while the float fields take 3 as
            // well as 3.0.
            cam->setCullingMask(v.get<int>());
        } else if (key == "nearClipPlane" && v.is_number()) {
            cam->setNearClipPlane(v.get<float>());
        } else if (key == "farClipPlane" && v.is_number()) {
            cam->setFarClipPlane(v.get<float>());
        } else if (key == "backgroundColor" && v.is_array() && v.size() == 4 &&
                   std::all_of(v.begin(), v.end(), [](const auto& x) { return x.is_number(); })) {
            cam->setBackgroundColor(Color(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()));
        } else if (key == "clearFlags" && v.is_string() &&
                   (v == "skybox" || v == "solidColor" || v == "depth" || v == "nothing")) {
            // The condition has already limited v to four words, so the last arm can only stand
            // for "nothing".
            cam->setClearFlags(v == "skybox"       ? CameraClearFlags::Skybox
                               : v == "solidColor" ? CameraClearFlags::SolidColor
                               : v == "depth"      ? CameraClearFlags::Depth
                                                   : CameraClearFlags::Nothing);
        } else {
            return error = "Camera has no field " + key + " of that kind", false;
        }
    }
    return true;
}

bool readSpriteRenderer(Component& c, const nlohmann::json& fields, const AssetResolver& resolve, std::string& error) {
    auto* r = dynamic_cast<SpriteRenderer*>(&c);
    if (!r) {
        error = "SpriteRenderer fields given to another component type";
        return false;
    }
    for (const auto& [key, v] : fields.items()) {
        if (key == "sprite" || key == "material") {
            if (!v.is_object() || !v.contains("asset") || !v["asset"].is_string()) {
                error = "SpriteRenderer." + key + " is no asset reference";
                return false;
            }
            const std::string path = v["asset"].get<std::string>();
            // Without a resolver the asset stays null. The casts below give null for a null asset
            // as well as for one of another type, so both cases end in the same error.
            std::shared_ptr<Asset> a = resolve ? resolve(path) : nullptr;
            if (key == "sprite") {
                auto s = std::dynamic_pointer_cast<Sprite>(a);
                if (!s) {
                    error = "SpriteRenderer.sprite: no loaded sprite " + path;
                    return false;
                }
                r->setSprite(std::move(s));
            } else {
                auto m = std::dynamic_pointer_cast<Material>(a);
                if (!m) {
                    error = "SpriteRenderer.material: no loaded material " + path;
                    return false;
                }
                r->setSharedMaterial(std::move(m));
            }
        } else if (key == "color") {
            if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const auto& x) { return x.is_number(); })) {
                error = "SpriteRenderer.color needs four numbers";
                return false;
            }
            r->setColor(Color(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()));
        } else if (key == "sortingOrder" && v.is_number_integer()) {
            r->setSortingOrder(v.get<int>());
        } else if (key == "sortingLayerName" && v.is_string()) {
            r->setSortingLayerName(v.get<std::string>());
        } else if (key == "flipX" && v.is_boolean()) {
            r->setFlipX(v.get<bool>());
        } else if (key == "flipY" && v.is_boolean()) {
            r->setFlipY(v.get<bool>());
        } else if (key == "size") {
            Vector2 size;
            if (!readVector2(v, size)) {
                error = "SpriteRenderer.size needs two numbers";
                return false;
            }
            r->setSize(size);
        } else if (key == "drawMode" && v.is_string()) {
            const std::string mode = v.get<std::string>();
            if (mode == "simple") {
                r->setDrawMode(SpriteDrawMode::Simple);
            } else if (mode == "sliced") {
                r->setDrawMode(SpriteDrawMode::Sliced);
            } else if (mode == "tiled") {
                r->setDrawMode(SpriteDrawMode::Tiled);
            } else {
                error = "SpriteRenderer.drawMode " + mode + " unknown";
                return false;
            }
        } else {
            error = "SpriteRenderer has no field " + key + " of that kind";
            return false;
        }
    }
    return true;
}

std::unique_ptr<Component> makeComponent(const std::string& type, const nlohmann::json& fields,
                                         const AssetResolver& resolve, NodeRefs& nodes, std::string& error) {
    std::unique_ptr<Component> c = ComponentRegistry::create(type);
    if (!c) {
        error = "unknown component type " + type;
        return nullptr;
    }
    // Empty fields skip the reader, so a type that has none can still appear in a template as long
    // as it is given no fields.
    if (!fields.empty()) {
        const ComponentFields::NodeReader* reader = ComponentFields::reader(type);
        if (!reader) {
            error = "component type " + type + " reads no fields";
            return nullptr;
        }
        if (!(*reader)(*c, fields, resolve, nodes, error)) return nullptr;
    }
    return c;
}
// The controller comes in two forms: {"asset": path} names a text asset holding the controller's
// JSON, and any other value is parsed as the controller itself. An inline controller therefore
// cannot have a string member called "asset" at its top level, or it is taken for a reference.
bool readAnimator(Component& c, const nlohmann::json& fields, const AssetResolver& resolve,
                  std::string& error) {
    auto* a = dynamic_cast<Animator*>(&c);
    if (!a || !fields.is_object()) {
        error = "Animator fields are no object";
        return false;
    }
    for (const auto& [key, v] : fields.items()) {
        if (key == "controller") {
            std::shared_ptr<const AnimatorController> ctrl;
            if (v.is_object() && v.contains("asset") && v["asset"].is_string()) {
                // A controller file packed as a text asset.
                auto asset = resolve ? resolve(v["asset"].get<std::string>()) : nullptr;
                auto text = std::dynamic_pointer_cast<TextAsset>(asset);
                if (!text) {
                    error = "Animator.controller: no loaded controller " + v["asset"].get<std::string>();
                    return false;
                }
                ctrl = AnimatorController::parse(text->text(), error);
            } else {
                ctrl = AnimatorController::fromJson(v, error);
            }
            if (!ctrl) {
                // The right side is put together before error is overwritten, so the parser's own
                // message survives behind the prefix.
                error = "Animator.controller: " + error;
                return false;
            }
            a->setController(std::move(ctrl));
        } else if (key == "speed" && v.is_number()) {
            a->setSpeed(v.get<float>());
        } else {
            error = "Animator has no field " + key + " of that kind";
            return false;
        }
    }
    return true;
}

}  // namespace

// Takes null or an object whose one member is "node", for example {"node": "Body/Gun"}. Null
// succeeds without recording anything, so assign does not run for it. A path is only stored here:
// checkNodeRefs later tests whether the template has such a node, and buildTemplateNode looks it
// up anew for each copy.
bool NodeRefs::read(const nlohmann::json& v, Assign assign) {
    if (v.is_null()) return true;
    auto it = v.is_object() && v.size() == 1 ? v.find("node") : v.end();
    if (it == v.end() || !it->is_string()) return false;
    add(it->get<std::string>(), std::move(assign));
    return true;
}

// Wraps the plain reader so that the map holds one signature and makeComponent need not tell the
// two kinds apart. The wrapper drops the reference collector, so a type registered this way cannot
// record node references. Registering a type again replaces its reader.
void ComponentFields::registerReader(std::string typeName, Reader reader) {
    readers()[std::move(typeName)] = [reader = std::move(reader)](Component& c, const nlohmann::json& fields,
                                                                  const AssetResolver& resolve, NodeRefs&,
                                                                  std::string& error) {
        return reader(c, fields, resolve, error);
    };
}

void ComponentFields::registerReader(std::string typeName, NodeReader reader) {
    readers()[std::move(typeName)] = std::move(reader);
}

// The pointer leads into the map. Adding other types leaves it valid, as std::map does not move
// its entries; registering the same type again changes the function behind it.
const ComponentFields::NodeReader* ComponentFields::reader(std::string_view typeName) {
    auto it = readers().find(typeName);
    return it == readers().end() ? nullptr : &it->second;
}

// Runs for every node parsed, so each step first asks whether it was done before. Type and reader
// are asked for separately, which keeps a reader that other code registered earlier from being
// overwritten.
void registerAssetComponentTypes() {
    // Audio sources without fields: content templates (the effect player) carry a plain one.
    if (!ComponentRegistry::isRegistered(AudioSource::kTypeName)) {
        ComponentRegistry::registerType<AudioSource>(std::string(AudioSource::kTypeName));
    }
    if (!ComponentRegistry::isRegistered(SpriteRenderer::kTypeName)) {
        ComponentRegistry::registerType<SpriteRenderer>(std::string(SpriteRenderer::kTypeName));
    }
    if (!ComponentFields::reader(SpriteRenderer::kTypeName)) {
        ComponentFields::registerReader(std::string(SpriteRenderer::kTypeName), readSpriteRenderer);
    }
    if (!ComponentRegistry::isRegistered(Animator::kTypeName)) {
        ComponentRegistry::registerType<Animator>(std::string(Animator::kTypeName));
    }
    if (!ComponentFields::reader(Animator::kTypeName)) {
        ComponentFields::registerReader(std::string(Animator::kTypeName), readAnimator);
    }
    if (!ComponentRegistry::isRegistered(BoxCollider2D::kTypeName)) {
        ComponentRegistry::registerType<BoxCollider2D>(std::string(BoxCollider2D::kTypeName));
    }
    if (!ComponentFields::reader(BoxCollider2D::kTypeName)) {
        ComponentFields::registerReader(std::string(BoxCollider2D::kTypeName), readBoxCollider2D);
    }
    if (!ComponentRegistry::isRegistered("Camera")) ComponentRegistry::registerType<Camera>("Camera");
    if (!ComponentFields::reader("Camera")) ComponentFields::registerReader("Camera", readCamera);
    if (!ComponentRegistry::isRegistered(Rigidbody2D::kTypeName)) {
        ComponentRegistry::registerType<Rigidbody2D>(std::string(Rigidbody2D::kTypeName));
    }
    if (!ComponentFields::reader(Rigidbody2D::kTypeName)) {
        ComponentFields::registerReader(std::string(Rigidbody2D::kTypeName), readRigidbody2D);
    }
}


// Fills out from j and goes down into the children with depth + 1. On failure out may hold part of
// the node, so a caller must discard it along with the result.
bool parseTemplateNode(const nlohmann::json& j, TemplateNode& out, const AssetResolver& resolve, std::string& error,
                       int depth) {
    if (depth > kMaxDepth) {
        error = "template nests deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    if (!j.is_object()) {
        error = "template node is not an object";
        return false;
    }
    registerAssetComponentTypes();
    auto name = j.find("name");
    if (name == j.end() || !name->is_string()) {
        error = "template node has no name";
        return false;
    }
    out.name = name->get<std::string>();
    const std::string where = "template node " + out.name;
    if (auto a = j.find("active"); a != j.end()) {
        if (!a->is_boolean()) return error = where + ": active is not a boolean", false;
        out.active = a->get<bool>();
    }
    if (auto l = j.find("layer"); l != j.end()) {
        // Compared as int64_t before the narrowing to int, so 4294967296 is refused and cannot
        // wrap round to layer 0.
        if (!l->is_number_integer() || l->get<int64_t>() < 0 || l->get<int64_t>() > 31) {
            return error = where + ": layer is not 0..31", false;
        }
        out.layer = l->get<int>();
    }
    if (auto t = j.find("tag"); t != j.end()) {
        if (!t->is_string()) return error = where + ": tag is not a string", false;
        out.tag = t->get<std::string>();
    }
    if (auto t = j.find("transform"); t != j.end()) {
        if (!t->is_object() || !readVector3(*t, "position", out.position) || !readVector3(*t, "rotation", out.eulerAngles) ||
            !readVector3(*t, "scale", out.scale)) {
            return error = where + ": invalid transform", false;
        }
    }
    if (auto cs = j.find("components"); cs != j.end()) {
        if (!cs->is_array()) return error = where + ": components are not a list", false;
        for (const auto& c : *cs) {
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) {
                return error = where + ": component without a type", false;
            }
            TemplateNode::ComponentEntry entry;
            entry.type = c["type"].get<std::string>();
            // Starts as an empty object, so an entry without fields still has one to pass on. The
            // JSON stays with the entry because buildInactive needs it again for types that cannot
            // clone themselves.
            auto fields = std::make_shared<nlohmann::json>(nlohmann::json::object());
            if (auto f = c.find("fields"); f != c.end()) {
                if (!f->is_object()) return error = where + ": fields of " + entry.type + " are not an object", false;
                *fields = *f;
            }
            NodeRefs nodes;
            // Made while parsing, so an unknown type or a bad field fails the whole template now
            // and not when the first copy is built.
            entry.prototype = makeComponent(entry.type, *fields, resolve, nodes, error);
            if (!entry.prototype) {
                error = where + ": " + error;
                return false;
            }
            // The paths in these bindings count from the root of the template, not from the node
            // that carries the component.
            entry.nodes = nodes.take();
            // Only a boolean counts; any other value leaves the enabled state the component was
            // made with.
            if (auto e = c.find("enabled"); e != c.end() && e->is_boolean()) entry.prototype->setEnabled(e->get<bool>());
            entry.fields = std::move(fields);
            out.components.push_back(std::move(entry));
        }
    }
    if (auto ch = j.find("children"); ch != j.end()) {
        if (!ch->is_array()) return error = where + ": children are not a list", false;
        for (const auto& c : *ch) {
            TemplateNode child;
            // A child's error goes up unchanged, so the ancestors do not pile their names in front
            // of it.
            if (!parseTemplateNode(c, child, resolve, error, depth + 1)) return false;
            out.children.push_back(std::move(child));
        }
    }
    return true;
}

namespace {
// The node at `path` below `root` ("" is the root).
Transform* findNode(Transform* root, const std::string& path) { return path.empty() ? root : root->find(path); }

// Follows the path one segment at a time through child names, taking the first child when several
// share a name. For "a/b" pos goes 0, 2, 4, and the loop ends once it is past the size of 3. Empty
// segments are skipped, so "a//b" means the same as "a/b" and an empty path is the root itself.
bool templateHasNode(const TemplateNode& root, std::string_view path) {
    const TemplateNode* current = &root;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty()) continue;
        const TemplateNode* next = nullptr;
        for (const TemplateNode& c : current->children) {
            if (c.name == segment) {
                next = &c;
                break;
            }
        }
        if (!next) return false;
        current = next;
    }
    return true;
}

// root stays the same through the recursion while node moves down, because paths count from the
// top. A miss is only logged and does not fail the parse.
void checkNodeRefsBelow(const TemplateNode& root, const TemplateNode& node, const std::string& where) {
    for (const auto& c : node.components) {
        for (const auto& b : c.nodes) {
            if (!templateHasNode(root, b.path)) {
                Log::warning(where + ": " + node.name + "." + c.type + " names node \"" + b.path + "\" which " +
                             root.name + " has not");
            }
        }
    }
    for (const auto& child : node.children) checkNodeRefsBelow(root, child, where);
}

// Linking work put off until the tree is built. nodes points into the template and owns nothing,
// so the template must outlive the buildTemplateNode call.
struct PendingNodes {
    ObjectRef<Component> component;
    const std::vector<NodeRefs::Binding>* nodes;
};

// Builds a node with its subtree and leaves the node itself inactive for the caller to switch on.
// The object is switched off before it gets its components, so adding them does not wake them.
// Bindings are collected in pending and not run here, because the node they name may not be built
// yet.
SceneObject* buildInactive(const TemplateNode& node, Transform* parent, std::vector<PendingNodes>& pending) {
    Engine& engine = Engine::instance();
    SceneObject* o = engine.createSceneObject(node.name, parent);
    o->setActive(false);
    o->setLayer(node.layer);
    o->setTag(node.tag);
    Transform* t = o->transform();
    t->setLocalPosition(node.position);
    t->setLocalEulerAngles(node.eulerAngles);
    t->setLocalScale(node.scale);
    for (const auto& c : node.components) {
        std::unique_ptr<Component> copy = c.prototype->clone();
        if (!copy) {
            // Types that cannot copy themselves are rebuilt from the template's fields.
            std::string error;
            NodeRefs ignored;  // the entry's own list is resolved below
            // No resolver is passed, so a field that must resolve an asset, such as a sprite,
            // fails here and the component is left out with a warning. Types with such fields need
            // a clone() that returns a copy.
            copy = makeComponent(c.type, *c.fields, nullptr, ignored, error);
            if (!copy) {
                Log::warning("template " + node.name + ": component " + c.type + " left out: " + error);
                continue;
            }
        }
        // Every copy keeps the prototype's enabled state, whichever way it was made.
        copy->setEnabled(c.prototype->enabled());
        Component* added = o->addComponent(std::move(copy));
        if (added && !c.nodes.empty()) pending.push_back({ObjectRef<Component>(added), &c.nodes});
    }
    for (const auto& child : node.children) {
        SceneObject* c = buildInactive(child, t, pending);
        // The child can take its own active state now, because its parent is still inactive and
        // keeps it from waking.
        c->setActive(child.active);
    }
    return o;
}
}  // namespace

void checkNodeRefs(const TemplateNode& root, const std::string& where) { checkNodeRefsBelow(root, root, where); }

// The order of the three steps matters: build the whole tree inactive, link the node references,
// then set the root's state. Linking after building lets a component refer to a node that comes
// later in the tree, and linking before activation means the references are in place when
// components wake.
SceneObject* buildTemplateNode(const TemplateNode& node, Transform* parent) {
    std::vector<PendingNodes> pending;
    SceneObject* root = buildInactive(node, parent, pending);
    // The root is still inactive here, so no component of the copy has woken yet.
    for (const PendingNodes& p : pending) {
        // Asked through the ObjectRef each time, as a component may be gone before its turn comes,
        // for example when an earlier assign removed it.
        Component* c = p.component.get();
        if (!c) continue;
        // Looked up from the root of this copy, so two copies of one template link to their own
        // nodes and not to each other's.
        for (const auto& b : *p.nodes) b.assign(*c, findNode(root->transform(), b.path));
    }
    // With node.active false nothing wakes here; the copy waits until it is activated later.
    root->setActive(node.active);
    return root;
}

SceneTemplate::~SceneTemplate() = default;
SceneAsset::~SceneAsset() = default;

std::shared_ptr<SceneTemplate> SceneTemplate::parse(std::string name, std::string_view text,
                                                    const AssetResolver& resolve, std::string& error) {
    // The last argument turns exceptions off: broken text gives a discarded value, which has to be
    // tested before j is read.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "template " + name + " is not JSON";
        return nullptr;
    }
    auto t = std::make_shared<SceneTemplate>(name);
    if (!parseTemplateNode(j, t->root_, resolve, error)) {
        error = "template " + name + ": " + error;
        return nullptr;
    }
    // Has to wait for the whole tree, since a path may lead to a node that comes later in the
    // text.
    checkNodeRefs(t->root_, "template " + name);
    return t;
}

std::shared_ptr<SceneAsset> SceneAsset::parse(std::string name, std::string_view text, const AssetResolver& resolve,
                                              std::string& error) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    // The tests run left to right, so j["roots"] is reached only when j is an object that has the
    // key; the lookup then cannot add one.
    if (j.is_discarded() || !j.is_object() || !j.contains("roots") || !j["roots"].is_array()) {
        error = "scene " + name + " has no root list";
        return nullptr;
    }
    auto s = std::make_shared<SceneAsset>(name);
    // One bad root rejects the whole scene: s is dropped on the early return together with the
    // roots read before it.
    for (const auto& r : j["roots"]) {
        TemplateNode node;
        if (!parseTemplateNode(r, node, resolve, error)) {
            error = "scene " + name + ": " + error;
            return nullptr;
        }
        // Each root is checked on its own, so a reference can name nodes below its own root but
        // not those of another root in the scene. buildTemplateNode resolves them within the same
        // limit.
        checkNodeRefs(node, "scene " + name);
        s->roots_.push_back(std::move(node));
    }
    return s;
}

}  // namespace engine
