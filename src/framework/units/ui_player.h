// A unit model shown inside a UI screen: the unit stands far off in the world, a camera of its own
// films it into a render texture, and a UI loader shows that texture; drags turn the model, a
// click makes it react. Also the shared transparent materials of such models, and 2D distance
// helpers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/units/dispose_base.h"
#include "framework/units/unit_types.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/lua/stack.h"

namespace engine {
class Camera;
class Material;
class Renderer;
class RenderTexture;
class SceneObject;
class Transform;
}  // namespace engine

namespace ui {
class UIObject;
class UILoader;
class UITexture;
struct EventContext;
}  // namespace ui

namespace TamloGame {

class UIPlayer : public DisposeBase {
public:
    static inline float beginYPos = 49.8f, maxYPos = 0, addYPos = 0;
    static inline engine::Vector3 nowOffset{-50.9f, 49.8f, -22.8f};
    static void SetPos(float _beginYPos, float _maxYPos, float _addYPos);
    // Back to the start-up placement (tests, scene exit).
    static void resetPlacement();

    void onInit() override;
    void disposeImpl(bool isReuse) override;

    void SetFGUICom(ui::UIObject* touch, ui::UILoader* render, bool isAddEffect, lua::Callback callback);
    void SetModelPath(const std::string& path, float scale, int32_t direction);
    void SetModelPos(float x, float y, float z);
    void SetDragType(int32_t dragType) { this->dragType = static_cast<DragType>(dragType); }
    void SetAction(int32_t actionName);
    void addSelfEffect(const std::string& effectName, const std::string& effectURL, int32_t followType, float scale,
                       int32_t playMode);
    engine::SceneObject* go() const;
    engine::Transform* trans() const;

    void onCameraLoaded(engine::SceneObject* obj);
    void updateBodyBack();
    void OnTouchBegin(ui::EventContext& context);
    void OnTouchMove(ui::EventContext& context);
    void OnClick();

    engine::Camera* camera() const;
    engine::SceneObject* cameraGo() const { return cameraGo_.get(); }
    const std::shared_ptr<engine::RenderTexture>& renderTexture() const { return cameraRenderTexture; }
    int32_t entityId = -1;
    engine::Vector3 offset{0, 0, 0};
    engine::Vector2 touchPos{0, 0};
    std::string modelPath;
    DragType dragType = DragType::HOnly;
    bool isLoadedBody = false;
    bool isAddEffect = false;
    int32_t mDirection = 180;

private:
    void unbind();
    engine::ObjectRef<engine::SceneObject> cameraGo_;
    std::shared_ptr<engine::RenderTexture> cameraRenderTexture;
    std::shared_ptr<ui::UITexture> nTexture;
    engine::ObjectRef<ui::UIObject> touchObj, mTouch;
    engine::ObjectRef<ui::UILoader> renderLoader, mRender;
    lua::Callback updateBodyCallBack;
};

class UIPlayerMatieialManager {
public:
    static UIPlayerMatieialManager& instance();
    void addUIPlayerMatieial(const std::string& matName, engine::Renderer* skin);
    std::shared_ptr<engine::Material> getUIPlayerMatieial(const std::string& matName) const;
    void removeMatieial(const std::string& matName);
    int useCount(const std::string& matName) const;
    void clear();

private:
    std::map<std::string, std::shared_ptr<engine::Material>> mMatDict;
    std::map<std::string, int> mMatUseNum;
};

class ExTools {
public:
    static float sqrLen2D(engine::Vector3 pos) { return pos.x * pos.x + pos.y * pos.y; }
    static float distance2D(engine::Vector3 pos);
    // Raw bytes between a flat array and a grid; as many as the smaller of the two holds.
    static void ChangeDimension(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint16_t>>& ret);
    static void ChangeDimension(const std::vector<std::vector<uint8_t>>& bytes, std::vector<uint8_t>& ret);
    static void ChangeDimension(const std::vector<std::vector<int16_t>>& bytes, std::vector<uint8_t>& ret);
};

}  // namespace TamloGame
