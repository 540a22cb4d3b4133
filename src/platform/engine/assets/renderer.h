// The renderer base (materials, sorting, property block, visibility) and the sorting layers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"
#include "platform/engine/render_backend.h"

namespace engine {

class Camera;

// Sorting layers in drawing order; "Default" always exists. A layer's value is its position
// relative to "Default", so layers listed before it draw behind it.
class SortingLayer {
public:
    static void define(std::vector<std::string> namesInOrder);  // "Default" is added when missing
    static int layerValue(std::string_view name);               // unknown names count as "Default"
    static const std::vector<std::string>& names();
    static void resetToDefaults();
};

// Per-renderer values laid over its material's (same names and kinds as material properties).
class MaterialPropertyBlock {
public:
    void setFloat(const std::string& name, float v) { values_[name] = v; }
    void setColor(const std::string& name, Color c) { values_[name] = Vector4Value{c.r, c.g, c.b, c.a}; }
    void setTexture(const std::string& name, std::shared_ptr<Texture> t) { values_[name] = std::move(t); }
    bool hasProperty(const std::string& name) const { return values_.count(name) != 0; }
    float getFloat(const std::string& name) const;
    Color getColor(const std::string& name) const;  // clear when unset
    bool isEmpty() const { return values_.empty(); }
    void clear() { values_.clear(); }
    const std::map<std::string, Material::Property>& values() const { return values_; }

private:
    std::map<std::string, Material::Property> values_;
};

class Renderer : public Component {
public:
    Renderer();
    ~Renderer() override;

    const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
    void setSharedMaterials(std::vector<std::shared_ptr<Material>> materials);
    std::shared_ptr<Material> sharedMaterial() const { return materials_.empty() ? nullptr : materials_.front(); }
    void setSharedMaterial(std::shared_ptr<Material> material);
    // The renderer's own copy of its first material, made on first use (changes stay on this renderer).
    // With no material at all it is a new empty one.
    std::shared_ptr<Material> material();
    bool hasOwnMaterial() const { return ownsMaterial_; }

    const std::string& sortingLayerName() const { return sortingLayerName_; }
    void setSortingLayerName(std::string name) { sortingLayerName_ = std::move(name); }
    int sortingOrder() const { return sortingOrder_; }
    void setSortingOrder(int order) { sortingOrder_ = order; }

    void setPropertyBlock(const MaterialPropertyBlock& block) { block_ = block; }
    void getPropertyBlock(MaterialPropertyBlock& out) const { out = block_; }
    bool hasPropertyBlock() const { return !block_.isEmpty(); }

    // A colour from the property block, else the material, else white.
    Color materialColor(const std::string& name = "_Color") const;
    // Additive when the material's shader name says so ("Particles/Additive"), else alpha.
    BlendMode blendMode() const;

    // Seen by a camera in the last drawn frame.
    bool isVisible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }

    // The area it covers in local units (x, y plane at z 0), for culling and placeholder quads.
    virtual Rect localBounds() const { return {-0.5f, -0.5f, 1, 1}; }
    // Draws itself for a camera. The base draws a placeholder quad over localBounds(), so renderers
    // without a drawing of their own (meshes, skeletons, particles) still show where they are.
    virtual void draw(RenderBackend& backend, const Camera& camera) const;

    static const std::vector<Renderer*>& all();

protected:
    void copyRendererState(Renderer& to) const;

private:
    size_t registrySlot_ = 0;
    std::vector<std::shared_ptr<Material>> materials_;
    bool ownsMaterial_ = false;
    std::string sortingLayerName_ = "Default";
    int sortingOrder_ = 0;
    MaterialPropertyBlock block_;
    bool visible_ = false;
};

// Projects a local-space rectangle of a transform to screen corners (bottom-left, bottom-right,
// top-right, top-left). False when it lies behind the camera.
bool projectLocalRect(const Camera& camera, const Transform& transform, Rect local, Vector2 out[4]);

// The scene as the cameras see it: cameras with a target texture first, then by depth; per camera the
// renderers on its culling mask by sorting layer, order, then far to near.
struct CameraDrawList {
    Camera* camera = nullptr;
    std::vector<const Renderer*> renderers;
};
std::vector<CameraDrawList> buildDrawLists();
// Draws every camera's list through the backend (beginCamera/endCamera around each) and updates
// each renderer's visibility.
void drawScene(RenderBackend& backend);
// Adds drawScene as the first draw pass (once per process); the renderer base calls it.
void registerScenePass();

}  // namespace engine
