/*
 * Shows a live unit model inside a UI loader: a dedicated camera renders into a temporary texture,
 * and that texture becomes the loader's image. Camera and body load separately, so the camera
 * stays off and the UI stays unbound until the body reports back through updateBodyBack. The unit
 * is held by entity id and looked up at each use, so it may vanish in between. Two helpers follow:
 * a use-counted store of materials shared by name, and byte copies between flat buffers and grids.
 */
#include "framework/units/ui_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/layer_const.h"
#include "framework/units/action_name.h"
#include "framework/units/entity_factory.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/render_texture.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/ui/ui_objects.h"

namespace TamloGame {

using engine::Vector3;

void UIPlayer::SetPos(float b, float m, float a) {
    beginYPos = b;
    maxYPos = m;
    addYPos = a;
}

void UIPlayer::resetPlacement() {
    beginYPos = 49.8f;
    maxYPos = 0;
    addYPos = 0;
    nowOffset = {-50.9f, 49.8f, -22.8f};
}

// Each start adds addYPos to the height left by the last one, then wraps the stored height once it
// passes maxYPos. With beginYPos 10, maxYPos 30, addYPos 15 and a stored height of 10, this view
// sits at 25 and the next at 40, after which the stored height returns to 10.
void UIPlayer::onInit() {
    DisposeBase::onInit();
    dragType = DragType::HOnly;
    offset = nowOffset + Vector3{0, addYPos, 0};
    nowOffset = offset;
    if (nowOffset.y > maxYPos) nowOffset.y = beginYPos;
    // Borrowed from the engine, so disposeImpl must hand it back.
    cameraRenderTexture = engine::RenderTexture::GetTemporary(1024, 1024, 24, engine::RenderTextureFormat::ARGB32);
    cameraRenderTexture->filterMode = engine::FilterMode::Bilinear;
    UnitAssets::get().instTemplate("Model/Com/UICamera", "UICamera",
                                   [self = LiveRef<UIPlayer>(this)](engine::SceneObject* obj) {
                                       // The template may arrive after this view has gone; the new
                                       // object then has no owner and is destroyed here.
                                       if (UIPlayer* v = self.get()) {
                                           v->onCameraLoaded(obj);
                                       } else if (obj) {
                                           UnitAssets::get().destroy(obj);
                                       }
                                   });
}

// The search includes inactive objects, because the camera object is switched off until the body
// has loaded.
engine::Camera* UIPlayer::camera() const {
    engine::SceneObject* g = cameraGo_.get();
    return g ? g->getComponentInChildren<engine::Camera>(true) : nullptr;
}

void UIPlayer::onCameraLoaded(engine::SceneObject* obj) {
    if (!obj) return;
    // A view keeps one camera, so a second arrival, or one after disposal, is destroyed.
    if (cameraGo_ || mDisposed) {
        UnitAssets::get().destroy(obj);
        return;
    }
    cameraGo_ = obj;
    // Only root objects can be kept across scene loads, so a parented one is left as it is.
    if (!obj->transform()->parent()) engine::Engine::instance().dontDestroyOnLoad(obj);
    obj->transform()->setPosition(offset);
    if (engine::Camera* c = camera()) {
        c->sceneObject()->setTag("Untagged");
        c->setTargetTexture(cameraRenderTexture);
    }
    // If the body finished first, the camera starts active; otherwise updateBodyBack switches it
    // on.
    obj->setActive(isLoadedBody);
}

engine::SceneObject* UIPlayer::go() const {
    SpritePlayer* p = EntityFactory::getEntity(entityId);
    return p ? p->go() : nullptr;
}

engine::Transform* UIPlayer::trans() const {
    SpritePlayer* p = EntityFactory::getEntity(entityId);
    return p ? p->trans() : nullptr;
}

// Creates the entity on first use, or again if it has since been removed, and otherwise swaps the
// model on the existing one. The callback, path and direction are set before updateBody, so they
// are in place even if the body is ready at once.
void UIPlayer::SetModelPath(const std::string& path, float scale, int32_t direction) {
    if (entityId == -1 || !EntityFactory::hasEntity(entityId)) {
        entityId = EntityFactory::createEntity(0);
        SpritePlayer* p = EntityFactory::getEntity(entityId);
        p->isNotNeedGeneralShadow = true;
        p->updateBodyCall = [self = LiveRef<UIPlayer>(this)] {
            if (UIPlayer* v = self.get()) v->updateBodyBack();
        };
    }
    modelPath = path;
    mDirection = direction;
    EntityFactory::updateBody(entityId, path, "");
    EntityFactory::setPosition(entityId, offset.x + 48.5f, offset.y - 1, 0);
    EntityFactory::setCurModelFightDirBySetting(entityId, 1);
    // The scale comes in as a percentage: 150 becomes 1.5.
    EntityFactory::setModelScale(entityId, scale / 100, 0.125f, 0.1125f);
    EntityFactory::setGOLayer(entityId, TamloFramework::Enum::LayerConst::Role());
}

// Relative to this view's offset, with y lowered by 200. Passing 48.5, 199, 0 gives the same place
// that SetModelPath uses.
void UIPlayer::SetModelPos(float x, float y, float z) {
    if (entityId != -1) EntityFactory::setPosition(entityId, offset.x + x, offset.y - 200 + y, z);
}

void UIPlayer::SetAction(int32_t actionName) {
    if (entityId != -1) EntityFactory::setAction(entityId, actionName, true, 0);
}

void UIPlayer::addSelfEffect(const std::string& effectName, const std::string& effectURL, int32_t followType,
                             float scale, int32_t playMode) {
    if (entityId != -1) EntityFactory::addEffect(entityId, effectName, effectURL, followType, scale, playMode, false, 0, {});
}

// Handlers are registered with this as key, so only this view's own are removed. They capture a
// raw this and must be gone before the view is.
void UIPlayer::unbind() {
    if (ui::UIObject* t = touchObj.get()) {
        t->onTouchBegin.removeByKey(this);
        t->onTouchMove.removeByKey(this);
        t->onClick.removeByKey(this);
    }
    touchObj.reset();
    if (ui::UILoader* l = renderLoader.get()) l->setTexture(nullptr);
    renderLoader.reset();
}

// The targets are stored first, and binding waits until the body has loaded; updateBodyBack then
// calls this again with the stored values.
void UIPlayer::SetFGUICom(ui::UIObject* touch, ui::UILoader* render, bool addEffect, lua::Callback callback) {
    mTouch = touch;
    mRender = render;
    isAddEffect = addEffect;
    updateBodyCallBack = std::move(callback);
    if (!isLoadedBody) return;
    // Drops the earlier binding, so repeated calls do not stack handlers.
    unbind();
    touchObj = touch;
    renderLoader = render;
    if (touch) {
        touch->onTouchBegin.add([this](ui::EventContext& c) { OnTouchBegin(c); }, this);
        touch->onTouchMove.add([this](ui::EventContext& c) { OnTouchMove(c); }, this);
        touch->onClick.add([this](ui::EventContext&) { OnClick(); }, this);
    }
    if (render) {
        render->shader = addEffect ? ui::UIShaders::kModelImageWithEffects : ui::UIShaders::kModelImage;
        // Created once and reused for later loaders; disposeImpl disposes it.
        if (!nTexture) nTexture = std::make_shared<ui::UITexture>(cameraRenderTexture);
        render->setTexture(nTexture);
    }
}

void UIPlayer::updateBodyBack() {
    isLoadedBody = true;
    if (engine::SceneObject* c = cameraGo_.get()) c->setActive(true);
    // A local copy, because the script call may replace the stored callback or dispose this view
    // while it runs.
    lua::Callback cb = updateBodyCallBack;
    SetFGUICom(mTouch.get(), mRender.get(), isAddEffect, cb);
    LiveRef<UIPlayer> self(this);
    if (cb.valid()) cb();
    // The callback may have disposed this view, so it is checked before members are touched.
    if (self && entityId != -1) EntityFactory::setDirection(entityId, mDirection);
}

// Captures the touch so that moves keep arriving when the finger leaves the object, and stores the
// start point for the first difference.
void UIPlayer::OnTouchBegin(ui::EventContext& context) {
    if (dragType == DragType::None) return;
    context.captureTouch();
    touchPos = context.position;
}

void UIPlayer::OnTouchMove(ui::EventContext& context) {
    if (dragType == DragType::None) return;
    engine::Transform* t = trans();
    if (!t) return;
    // Turns by the difference from the last event, one degree per unit. A move in x from 100 to
    // 130 turns the model by -30 about the y axis; a move in y from 50 to 60 tilts it by 10 about
    // the x axis.
    const engine::Vector2 prev = touchPos, now = context.position;
    touchPos = now;
    // About the model's own position, so only its rotation changes.
    if (dragType == DragType::HOnly || dragType == DragType::Free)
        t->setRotation(engine::Quaternion::angleAxis(-(now.x - prev.x), {0, 1, 0}) * t->rotation());
    if (dragType == DragType::VOnly || dragType == DragType::Free)
        t->setRotation(engine::Quaternion::angleAxis(now.y - prev.y, {1, 0, 0}) * t->rotation());
}

void UIPlayer::OnClick() {
    if (entityId == -1) return;
    SpritePlayer* p = EntityFactory::getEntity(entityId);
    if (!p) return;
    engine::SceneObject* model = p->go();
    engine::Animator* a = model ? model->getComponentInChildren<engine::Animator>(true) : nullptr;
    if (a) {
        const int32_t cur = a->currentState(0).shortNameHash;
        // A click is ignored while either of these states plays, so it cannot restart them
        // halfway.
        if (cur == engine::Animator::stringToHash("enterStage") || cur == engine::Animator::stringToHash("touch"))
            return;
    }
    EntityFactory::setAction(entityId, 6, true, 0);
}

// The camera lets go of the texture before the texture is released, and the loader is unbound
// before the UI texture is disposed, so nothing is left drawing from it.
void UIPlayer::disposeImpl(bool isReuse) {
    (void)isReuse;
    if (engine::SceneObject* c = cameraGo_.get()) {
        if (engine::Camera* cam = camera()) cam->setTargetTexture(nullptr);
        UnitAssets::get().destroy(c);
    }
    cameraGo_.reset();
    unbind();
    if (nTexture) nTexture->dispose();
    nTexture.reset();
    engine::RenderTexture::ReleaseTemporary(cameraRenderTexture);
    cameraRenderTexture.reset();
    isLoadedBody = false;
    // Cleared before the entity is disposed, so the entity can no longer call back into this view.
    if (SpritePlayer* p = EntityFactory::getEntity(entityId)) p->updateBodyCall = {};
    if (entityId != -1) EntityFactory::disposeEntity(entityId);
    entityId = -1;
    mTouch.reset();
    mRender.reset();
    isAddEffect = false;
    modelPath.clear();
    updateBodyCallBack = {};
}

// ---- UIPlayerMatieialManager --------------------------------------------------------------------

UIPlayerMatieialManager& UIPlayerMatieialManager::instance() {
    static UIPlayerMatieialManager m;
    return m;
}

// The first renderer to use a name supplies the material, and later ones are given that same one.
// Each call with a renderer adds a use and needs one matching removeMatieial; a null renderer adds
// none.
void UIPlayerMatieialManager::addUIPlayerMatieial(const std::string& matName, engine::Renderer* skin) {
    if (!skin) return;
    auto it = mMatDict.find(matName);
    if (it != mMatDict.end()) {
        skin->setSharedMaterial(it->second);
    } else {
        std::shared_ptr<engine::Material> m = skin->material();
        m->setRenderQueue(3000);
        mMatDict[matName] = m;
    }
    ++mMatUseNum[matName];
}

std::shared_ptr<engine::Material> UIPlayerMatieialManager::getUIPlayerMatieial(const std::string& matName) const {
    auto it = mMatDict.find(matName);
    return it == mMatDict.end() ? nullptr : it->second;
}

// With two uses, the first call leaves one and keeps the material, and the second drops both
// entries. An unknown name is ignored.
void UIPlayerMatieialManager::removeMatieial(const std::string& matName) {
    auto it = mMatUseNum.find(matName);
    if (it == mMatUseNum.end()) return;
    if (--it->second > 0) return;
    mMatUseNum.erase(it);
    mMatDict.erase(matName);
}

int UIPlayerMatieialManager::useCount(const std::string& matName) const {
    auto it = mMatUseNum.find(matName);
    return it == mMatUseNum.end() ? 0 : it->second;
}

// Ignores the counts; a later removeMatieial for a dropped name finds nothing and returns.
void UIPlayerMatieialManager::clear() {
    mMatDict.clear();
    mMatUseNum.clear();
}

// ---- ExTools ------------------------------------------------------------------------------------

float ExTools::distance2D(Vector3 pos) { return std::sqrt(pos.x * pos.x + pos.y * pos.y); }

namespace {
// Copies min(source, destination) bytes from a flat source into the rows of a grid.
template <class Cell>
void toGrid(const uint8_t* src, size_t srcBytes, std::vector<std::vector<Cell>>& ret) {
    // Counts bytes, not cells. Five bytes into two rows of two uint16_t fill the first row with
    // four and put one byte in the second; the remaining cells keep their old values.
    size_t done = 0;
    for (auto& row : ret) {
        if (done >= srcBytes) break;
        const size_t n = std::min(row.size() * sizeof(Cell), srcBytes - done);
        std::memcpy(row.data(), src + done, n);
        done += n;
    }
}
// The caller sets the size of ret beforehand, since it is the limit and is not changed. Two rows
// of three bytes into a ret of four give three bytes and then one.
template <class Cell>
void fromGrid(const std::vector<std::vector<Cell>>& grid, std::vector<uint8_t>& ret) {
    size_t done = 0;
    for (const auto& row : grid) {
        if (done >= ret.size()) break;
        const size_t n = std::min(row.size() * sizeof(Cell), ret.size() - done);
        std::memcpy(ret.data() + done, row.data(), n);
        done += n;
    }
}
}  // namespace

// Bytes are copied as they lie in memory, so each cell takes the machine's own byte order.
void ExTools::ChangeDimension(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint16_t>>& ret) {
    toGrid(bytes.data(), bytes.size(), ret);
}
void ExTools::ChangeDimension(const std::vector<std::vector<uint8_t>>& bytes, std::vector<uint8_t>& ret) {
    fromGrid(bytes, ret);
}
void ExTools::ChangeDimension(const std::vector<std::vector<int16_t>>& bytes, std::vector<uint8_t>& ret) {
    fromGrid(bytes, ret);
}

}  // namespace TamloGame
