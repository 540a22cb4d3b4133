/*
 * Keeps every live renderer in one registry and turns it, on each scene pass, into sorted draw
 * lists that are projected, culled and drawn camera by camera. A renderer enters the registry when
 * constructed, which also registers the scene pass, and leaves it when destroyed. drawScene clears
 * visibility, takes the cameras and their renderers from buildDrawLists, and uses projectLocalRect
 * to cull; the base draw uses it again to place the placeholder. The registry and the sorting
 * layer list are process-wide and have no lock, so creating, destroying and drawing renderers must
 * stay on one thread.
 */
#include "platform/engine/assets/renderer.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/assets/visibility.h"
#include "platform/engine/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {

std::vector<std::string>& sortingLayers() {
    static std::vector<std::string> layers{"Default"};
    return layers;
}

// Every renderer in creation order (draw order breaks ties by it). A removed renderer leaves a
// hole, so removal is constant time; holes are closed up, keeping the order, when all() is read.
// Never destroyed: templates held in static storage free their prototype renderers at exit.
struct Registry {
    std::vector<Renderer*> slots;
    size_t holes = 0;
};
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

Color toColor(const Material::Property& p) {
    if (auto* v = std::get_if<Vector4Value>(&p)) return {v->x, v->y, v->z, v->w};
    return Color::clear();
}

bool containsNoCase(std::string_view hay, std::string_view needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    return it != hay.end();
}

}  // namespace

// A list without "Default" gets it in front, so every other layer then has a positive value.
// layerValue relies on the entry being there.
void SortingLayer::define(std::vector<std::string> names) {
    if (std::find(names.begin(), names.end(), "Default") == names.end()) names.insert(names.begin(), "Default");
    sortingLayers() = std::move(names);
}

// Counts from "Default", not from the front: with {"Back", "Default", "Front"} the values are -1,
// 0 and 1.
int SortingLayer::layerValue(std::string_view name) {
    const auto& l = sortingLayers();
    auto def = std::find(l.begin(), l.end(), "Default");
    auto it = std::find(l.begin(), l.end(), name);
    if (it == l.end()) return 0;
    return static_cast<int>(it - l.begin()) - static_cast<int>(def - l.begin());
}

const std::vector<std::string>& SortingLayer::names() { return sortingLayers(); }
void SortingLayer::resetToDefaults() { sortingLayers() = {"Default"}; }

float MaterialPropertyBlock::getFloat(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return 0;
    // A value of another kind reads as 0, the same as a missing one.
    if (auto* f = std::get_if<float>(&it->second)) return *f;
    return 0;
}

Color MaterialPropertyBlock::getColor(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? Color::clear() : toColor(it->second);
}

Renderer::Renderer() {
    Registry& r = registry();
    registrySlot_ = r.slots.size();
    r.slots.push_back(this);
    registerScenePass();
    Visibility::ensureRegistered();
}

Renderer::~Renderer() {
    Registry& r = registry();
    // The slot is cleared only if it still holds this renderer. all() updates registrySlot_
    // whenever it moves an entry, so removal needs no search.
    if (registrySlot_ < r.slots.size() && r.slots[registrySlot_] == this) {
        r.slots[registrySlot_] = nullptr;
        ++r.holes;
    }
}

// Compacts in place: next never passes the read position, so no unread entry is overwritten. Slots
// {A, null, B} become {A, B}, and B's registrySlot_ goes from 2 to 1. The result is the live list,
// so creating a renderer while walking it can invalidate the iterators.
const std::vector<Renderer*>& Renderer::all() {
    Registry& r = registry();
    if (r.holes > 0) {
        size_t next = 0;
        for (Renderer* x : r.slots) {
            if (!x) continue;
            x->registrySlot_ = next;
            r.slots[next++] = x;
        }
        r.slots.resize(next);
        r.holes = 0;
    }
    return r.slots;
}

void Renderer::setSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
    materials_ = std::move(materials);
    ownsMaterial_ = false;
}

void Renderer::setSharedMaterial(std::shared_ptr<Material> material) {
    if (materials_.empty()) {
        materials_.push_back(std::move(material));
    } else {
        materials_.front() = std::move(material);
    }
    ownsMaterial_ = false;
}

// The copy takes the first material's place, where sharedMaterial() then finds it too. Both
// setters clear ownsMaterial_, so after a new shared material the next call copies again and does
// not hand out one that other renderers may use.
std::shared_ptr<Material> Renderer::material() {
    if (ownsMaterial_ && !materials_.empty() && materials_.front()) return materials_.front();
    std::shared_ptr<Material> copy;
    if (!materials_.empty() && materials_.front()) {
        copy = std::make_shared<Material>(*materials_.front());
        copy->setName(materials_.front()->name() + " (Instance)");
    } else {
        copy = std::make_shared<Material>("Default-Material (Instance)");
    }
    if (materials_.empty()) {
        materials_.push_back(copy);
    } else {
        materials_.front() = copy;
    }
    ownsMaterial_ = true;
    return copy;
}

Color Renderer::materialColor(const std::string& name) const {
    // The block wins as soon as it has the name; a value that is no colour then gives clear, not
    // the material's colour.
    if (block_.hasProperty(name)) return block_.getColor(name);
    auto m = sharedMaterial();
    if (m && m->hasProperty(name)) return m->getColor(name);
    return Color::white();
}

BlendMode Renderer::blendMode() const {
    auto m = sharedMaterial();
    return m && containsNoCase(m->shaderName(), "additive") ? BlendMode::Additive : BlendMode::Alpha;
}

// The registry slot and visible_ are left out: the clone got its own slot in its constructor.
void Renderer::copyRendererState(Renderer& to) const {
    to.materials_ = materials_;
    // A copy made for this renderer is the clone's shared material; it makes its own on first use.
    to.ownsMaterial_ = false;
    to.sortingLayerName_ = sortingLayerName_;
    to.sortingOrder_ = sortingOrder_;
    to.block_ = block_;
    to.setEnabled(enabled());
}

void Renderer::draw(RenderBackend& backend, const Camera& camera) const {
    Quad q;
    if (!transform() || !projectLocalRect(camera, *transform(), localBounds(), q.corners)) return;
    backend.drawQuad(nullptr, q, Color{1, 0, 1, 0.35f}, BlendMode::Alpha);
}

// For a perspective camera, one corner at or behind the eye plane rejects the whole rectangle,
// because such a depth gives no usable screen position. Otherwise one corner between the near and
// far planes is enough: with planes at 0.3 and 100, depths 0.1 and 5 pass, 0.1 and 0.2 do not. out
// may be partly written when the result is false.
bool projectLocalRect(const Camera& camera, const Transform& t, Rect r, Vector2 out[4]) {
    const Vector3 local[4] = {{r.x, r.y, 0}, {r.xMax(), r.y, 0}, {r.xMax(), r.yMax(), 0}, {r.x, r.yMax(), 0}};
    bool anyInFront = false;
    for (int i = 0; i < 4; ++i) {
        Vector3 s = camera.worldToScreenPoint(t.transformPoint(local[i]));
        if (s.z >= camera.nearClipPlane() && s.z <= camera.farClipPlane()) anyInFront = true;
        if (!camera.orthographic() && s.z <= 0) return false;  // crosses the eye plane: not drawn
        out[i] = {s.x, s.y};
    }
    return anyInFront;
}

std::vector<CameraDrawList> buildDrawLists() {
    std::vector<Camera*> cameras = Camera::allCameras();
    std::stable_sort(cameras.begin(), cameras.end(), [](Camera* a, Camera* b) {
        bool ta = a->targetTexture() != nullptr, tb = b->targetTexture() != nullptr;
        if (ta != tb) return ta;
        return a->depth() < b->depth();
    });
    struct Keyed {
        const Renderer* r;
        int layer, order;
        float depth;
    };
    std::vector<CameraDrawList> lists;
    std::vector<Keyed> keyed;
    for (Camera* cam : cameras) {
        keyed.clear();
        const Transform* ct = cam->transform();
        Vector3 eye = ct ? ct->position() : Vector3::zero();
        Vector3 forward = ct ? ct->forward() : Vector3::forward();
        for (Renderer* r : Renderer::all()) {
            SceneObject* so = r->sceneObject();
            if (!so || !r->isActiveAndEnabled()) continue;
            // Masking with 31 keeps the shift inside 32 bits. Layer 5 tests the mask bit of value
            // 32.
            if (!((1u << (so->layer() & 31)) & static_cast<unsigned>(cam->cullingMask()))) continue;
            // Distance along the view direction, not in a straight line: with the eye at z -10
            // looking along +z, a renderer at z 5 gets 15 wherever it stands in x and y.
            float depth = Vector3::dot(r->transform()->position() - eye, forward);
            keyed.push_back({r, SortingLayer::layerValue(r->sortingLayerName()), r->sortingOrder(), depth});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.layer != b.layer) return a.layer < b.layer;
            if (a.order != b.order) return a.order < b.order;
            return a.depth > b.depth;  // far first, so nearer ones cover them
        });
        CameraDrawList list{cam, {}};
        list.renderers.reserve(keyed.size());
        for (const Keyed& k : keyed) list.renderers.push_back(k.r);
        lists.push_back(std::move(list));
    }
    return lists;
}

void drawScene(RenderBackend& backend) {
    // Cleared for all renderers before the first camera draws, since being seen by one camera is
    // enough and a later camera must not undo it.
    for (Renderer* r : Renderer::all()) r->setVisible(false);
    for (const CameraDrawList& list : buildDrawLists()) {
        backend.beginCamera(*list.camera);
        for (const Renderer* r : list.renderers) {
            Vector2 corners[4];
            if (!projectLocalRect(*list.camera, *r->transform(), r->localBounds(), corners)) continue;
            // A rotated rectangle has no fixed leftmost corner, so the cull test uses the box
            // around all four. A box that just touches the screen edge is still drawn.
            float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
            for (const Vector2& c : corners) {
                minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
                minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
            }
            if (maxX < 0 || maxY < 0 || minX > static_cast<float>(list.camera->pixelWidth()) ||
                minY > static_cast<float>(list.camera->pixelHeight()))
                continue;
            const_cast<Renderer*>(r)->setVisible(true);
            r->draw(backend, *list.camera);
        }
        backend.endCamera(*list.camera);
    }
}

void registerScenePass() {
    // Every renderer constructor calls this; without the flag the scene would be drawn once per
    // renderer created.
    static bool registered = false;
    if (registered) return;
    registered = true;
    addDrawPass(kScenePassOrder, [](RenderBackend& b) { drawScene(b); });
}

}  // namespace engine
