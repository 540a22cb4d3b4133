// Cell views: one sprite object per cell and ground layer, loaded from the cell view template with
// its sprite from the atlas, placed, tinted by fog and pressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/resources/pool_manager.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {
class SceneObject;
class SpriteRenderer;
class Transform;
}  // namespace engine

namespace TamloFramework::Scene {

class HexScene;

class GridBase : public std::enable_shared_from_this<GridBase>, public Pool::ICache {
public:
    static constexpr const char* kTemplatePath = "Model/Com/HexGrid";
    static constexpr const char* kTemplateName = "HexGrid";

    virtual ~GridBase();

    void initMapGrid();
    void changeMapResource(const std::string& spriteName);
    void setGridScaleOffect(float s, float offect) {
        scale = s;
        offectCfgY = offect;
    }
    void onLoadAtlas();
    void onLoadTemplate(engine::SceneObject* o);
    // While its template is on the way the view only notes the request and goes when it arrives.
    void dispose(bool isReuse = false);
    bool isDisposed() const { return mIsDisposed; }
    bool isLoading() const { return mIsLoading; }

    void OnInPool() override {}
    void OnOutPool() override { mIsDisposed = false; }

    std::string mGridName;  // the atlas template: atlas name + "Go"
    int32_t mGridX = 0;     // axial placement cell
    int32_t mGridY = 0;
    engine::ObjectRef<engine::SceneObject> go;
    engine::ObjectRef<engine::Transform> trans;
    std::string atlasName;
    std::string spriteName;
    engine::ObjectRef<engine::SpriteRenderer> render;
    std::shared_ptr<engine::Sprite> mCurSprite;
    bool mDisposeWhenLoaded = false;
    bool mIsLoading = false;
    bool mIsReLoadSprite = false;
    float scale = 1;
    float offectCfgY = 0;
    int32_t loadId = -1;

protected:
    virtual void disposeImpl();
    virtual void templateLoadFinish() {}
    engine::SpriteRenderer* renderer();
    void registerForAtlas();
    void requestTemplate();

    bool mIsDisposed = false;
    bool mTemplateRequested = false;
};

class HexGrid : public GridBase {
public:
    static inline float offectY = 0.268f;
    static inline float offectCellY = 1.232f;
    static inline float sqrtTree = 1.7320508f;
    static inline float upGridOffect = 0.524f;
    static inline float underGridOffect = 0.44f;
    static inline float cellWidthScale = 0.625f;
    static constexpr engine::Color kShadowColor{0.41568628f, 0.41568628f, 0.41568628f, 1};
    static constexpr engine::Color kCityWarShadowColor{0.67058825f, 0.654902f, 0.7176471f, 1};

    static void setGridOffectY(float sOffectY, bool isCityWar);

    void initMapData(int32_t eventType, int32_t index, bool underGrid, const std::shared_ptr<HexScene>& scene);
    void setDoorCfg(int32_t sonX, int32_t sonY) {
        sonGridX = sonX;
        sonGridY = sonY;
    }
    void setFogValue(int32_t value);
    void setGridShadow(bool isShadow);
    void setCityWarShadow(bool isShadow);
    void press();
    void pressFinish();

    // Counted in its scene's loading views: reports its end (loaded, failed or disposed) once.
    void markCounted() { mCounted = true; }
    void reportLoaded();

    int32_t resIndex = -1;
    bool isUnderGrid = false;
    bool isPress = false;
    int32_t fogValue = 1;
    int32_t sonGridX = 0;
    int32_t sonGridY = 0;
    bool isDoor = false;
    std::weak_ptr<HexScene> owner;
    bool isCityWarFog = false;
    bool isSetShadow = false;
    float diff = 0.17f;

protected:
    void disposeImpl() override;
    void templateLoadFinish() override;

private:
    bool mCounted = false;
    bool mReported = false;
};

// A view from the class pool, going back to it when its last holder lets go.
std::shared_ptr<HexGrid> makeHexGrid();

}  // namespace TamloFramework::Scene
