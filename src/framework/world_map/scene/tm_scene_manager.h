// The scripts' entry to the world map: entering and leaving hex scenes, the root of every cell
// view, forwarded cell operations, and taps on the map turned into a unit's walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/singleton.h"
#include "framework/world_map/grid_types.h"
#include "framework/world_map/scene/scene_cache.h"
#include "platform/engine/assets/renderer.h"
#include "platform/engine/object.h"
#include "platform/lua/stack.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloFramework::Scene {

class SceneBase;

// The fight rectangle units read for their drawing depth.
struct FightRange {
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
};

// A unit as the scene manager needs it; the entity factory supplies the real ones.
class IScenePathUnit {
public:
    virtual ~IScenePathUnit() = default;
    virtual int32_t id() const = 0;
    virtual bool isDisposed() const = 0;
    // Walks the world points, reporting to the script callback as the unit's movement does.
    virtual void moveToPath(const PathList& pathList, const lua::Callback& callBack, bool isFindPath) = 0;
};

class TMSceneManager : public TamloBase::Singleton<TMSceneManager> {
public:
    static constexpr int32_t kWalkCode = -997;
    static constexpr int32_t kEmptyPathCode = -998;
    static constexpr int32_t kNoPathCode = -999;
    static constexpr int32_t kFogRetries = 5;

    // Looks a unit up by entity id; filled by the entity factory (empty: no units).
    using EntityLookup = std::function<std::shared_ptr<IScenePathUnit>(int32_t entityId)>;
    static inline EntityLookup sGetEntity;

    // A world coordinate as scripts get it: thousandths, truncated, computed in single precision
    // (0.7f gives 700, not 699).
    static int32_t scriptCoordinate(float v) {
        const float scaled = v * 1000.0f;
        return static_cast<int32_t>(scaled);
    }

    void enterSceneById(int32_t type, int32_t sceneId, bool isNeedNormalFog, bool isNeedSafeArea,
                        int32_t sLimitWidth, int32_t sLimitHeight);
    std::shared_ptr<SceneBase> createScene(int32_t type);
    int32_t getCurSceneId() const;
    void exitScene(int32_t sceneId);
    void onNewSceneInited(int32_t sceneId);
    void roleEnterScene(float rolePosX, float rolePosY);
    void activeRootGo(bool isActive);
    bool isCurScenePosInFog(int32_t posX, int32_t posY) const;
    void clickScene(int32_t fromGridX, int32_t fromGridY, int32_t toGridX, int32_t toGridY, int32_t entityId,
                    bool isPress, lua::Callback callBack, bool isNotNeedFinalPos);
    void isLegalPath(int32_t fromGridX, int32_t fromGridY, int32_t toGridX, int32_t toGridY, int32_t entityId,
                     lua::Callback callBack);
    void eventPressScene(int32_t toGridX, int32_t toGridY);

    void createEventGrid(int32_t serverGridX, int32_t serverGridY, bool isDynamicBlock, const std::string& resName,
                         float scale, float offect);
    int32_t createExtraEventGrid(int32_t gridX, int32_t gridY, bool isDynamicBlock, const std::string& resName,
                                 float scale, float offectCfgY);
    void removeExtraEventGrid(int32_t extraEntityId);
    void createDoorEventGrid(int32_t ownerGridX, int32_t ownerGridY, int32_t sonGridX, int32_t sonGridY,
                             bool isDynamicBlock, const std::string& resName);
    void createNormalUpGridByFog(int32_t gridX, int32_t gridY);
    void setGridShadow(int32_t gridX, int32_t gridY, bool isShadow);
    void setCityWarShadow(int32_t gridX, int32_t gridY, bool isShadow);
    void removeEventGrid(int32_t serverGridX, int32_t serverGridY);
    void updateCameraGrid(bool isStart);

    void setFightRange(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY);
    void CheckMainCamera();
    void setTempDynamicBlock(GridCell pos) { tempDynamicBlock.push_back(pos); }
    void reSetDynamicBlock();
    void findFogReSetPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos);
    void findFogReSetPath2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos);
    void findPathSuccess(const std::optional<PathList>& pathList);
    void findPathSuccess2(const std::optional<PathList>& pathList);
    // Puts the fog blocks back and takes the pending request's unit and callback; false (logged)
    // when the unit or the callback is gone.
    bool takePathRequest(std::shared_ptr<IScenePathUnit>& unit, lua::Callback& cb);
    void Clear() {}

    std::shared_ptr<SceneBase> preScene, curScene;
    engine::ObjectRef<engine::SceneObject> rootGo;
    engine::ObjectRef<engine::Transform> rootTrans;
    static inline std::unique_ptr<FightRange> fightRange;
    // The material property block every cell view shares; made on first read.
    static inline std::shared_ptr<engine::MaterialPropertyBlock> mProp;
    static const std::shared_ptr<engine::MaterialPropertyBlock>& prop() {
        if (!mProp) mProp = std::make_shared<engine::MaterialPropertyBlock>();
        return mProp;
    }
    // Held, not watched: the entity registry hands out a light handle per lookup that checks the
    // unit by id on every call, so holding it keeps no unit alive.
    std::shared_ptr<IScenePathUnit> rolePlayer;
    lua::Callback findPathCallBack;
    bool curNeedNormalFog = false;
    int32_t curEnterSceneId = -1;
    bool curIsNeedSafeArea = false;
    int32_t limitWidth = 0;
    int32_t limitHeight = 0;
    int32_t findNum = 0;
    std::vector<GridCell> tempDynamicBlock;

private:
    // The unit of entity id: the last one when it is still that unit and alive, else looked up.
    std::shared_ptr<IScenePathUnit> resolveUnit(int32_t entityId);
    void ensureRoot();
    void startSearch(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos, bool legalOnly);
    void failRequest();
};

}  // namespace TamloFramework::Scene
