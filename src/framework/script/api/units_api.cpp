// Script registration of the units: the pooled object base and the factory facade by unit id.
#include <memory>

#include "framework/script/api/script_api.h"
#include "framework/units/dispose_base.h"
#include "framework/units/entity_factory.h"
#include "framework/units/hang_point.h"
#include "framework/units/effect_player.h"
#include "framework/units/sprite_player.h"
#include "framework/units/ui_player.h"
#include "platform/engine/render_texture.h"
#include "platform/ui/ui_objects.h"

namespace TamloFramework {

namespace {
// Joins a function and its caller for the unit calls below. The caller is a plain Ref rather than
// an optional table as in the scene registration, so these bindings have no separate branch for a
// missing one. Both are moved, leaving the resulting callback as the owner.
lua::Callback withCaller(lua::Function fn, lua::Ref caller) { return lua::Callback(std::move(fn), std::move(caller)); }
}  // namespace

// Exposes units in two ways: as objects with a few members, and through EntityFactory's static
// functions, which find a unit by its integer id. DisposeBase is registered first because
// SpritePlayer and UIPlayer name it as their base and take dispose and isDispose from it.
void ScriptApi::registerUnits(lua::State& state) {
    using namespace TamloGame;
    // Runs before any unit class is exposed, so the component types are in place by the time a
    // script can create a unit.
    registerUnitComponentTypes();

    // Units cross as weak views of their current use: once disposed (or pooled and handed out
    // again) a kept value reads as gone, never as the object's next use.
    lua::module(state, "TamloGame")
        .cls<DisposeBase>("DisposeBase")
        .ctorWith([]() {
            // Returned as a unique_ptr, so ownership of a unit constructed by a script passes to
            // the binding and not to the factory.
            auto p = std::make_unique<DisposeBase>();
            // A separate step after construction, because a virtual call made inside a constructor
            // would not reach a derived class's override. A unit must not be returned before this
            // has run.
            p->ensureInit();
            return p;
        })
        .method("dispose", [](DisposeBase& d, bool isReuse) { d.dispose(isReuse); })
        .method("OnOutPool", [](DisposeBase& d) { d.OnOutPool(); })
        .method("OnInPool", [](DisposeBase& d) { d.OnInPool(); })
        .property("isDispose", [](const DisposeBase& d) { return d.isDispose(); });

    // All properties here are read-only and there is no constructor. A script gets a SpritePlayer
    // from EntityFactory.getEntity and changes it through the factory's functions, such as
    // setPosition, using its id.
    lua::module(state, "TamloGame")
        .cls<SpritePlayer>("SpritePlayer")
        .base<DisposeBase>()
        .property("id", [](const SpritePlayer& p) { return p.id(); })
        .property("actionName", [](const SpritePlayer& p) { return p.actionName(); })
        .property("position", [](const SpritePlayer& p) { return p.position(); })
        .property("bodyInited", [](const SpritePlayer& p) { return p.bodyInited(); });

    using F = EntityFactory;
    // Functions whose types already suit scripts are bound directly; lambdas stand where a
    // callback must be joined, a pointer turned into a weak view or a count narrowed to 32 bits.
    // isStopFightEffect is read straight from the static field but written through its setter, so
    // whatever the setter does besides storing the value is not bypassed.
    lua::module(state, "TamloGame")
        .cls<EntityFactory>("EntityFactory")
        .constant("SpritePlayer", F::SpritePlayerType)
        .constant("MovePlayer", F::MovePlayerType)
        .constant("UserPlayer", F::UserPlayerType)
        .constant("PetPlayer", F::PetPlayerType)
        .constant("CopyEntityPlayer", F::CopyEntityPlayerType)
        .constant("CopyConstructPlayer", F::CopyConstructPlayerType)
        .constant("EffectPlayer", F::EffectPlayerType)
        .staticMethod("createEntity", &F::createEntity)
        .staticMethod("disposeEntity", &F::disposeEntity)
        .staticMethod("hasEntity", &F::hasEntity)
        .staticMethod("getEntity",
                      [](int32_t id) -> std::weak_ptr<SpritePlayer> {
                          // The lookup may give null, so the result is tested before live() is
                          // called on it.
                          SpritePlayer* p = F::getEntity(id);
                          // An unknown id yields an empty weak_ptr instead of an error. For a
                          // known one the view does not keep the unit alive, so a script should
                          // ask again by id rather than rely on a value it stored earlier.
                          return p ? p->live<SpritePlayer>() : std::weak_ptr<SpritePlayer>{};
                      })
        .staticMethod("getX", &F::getX)
        .staticMethod("getY", &F::getY)
        .staticMethod("getZ", &F::getZ)
        .staticMethod("getPosition", &F::getPosition)
        .staticMethod("getModelScale", &F::getModelScale)
        .staticMethod("getActionName", &F::getActionName)
        .staticMethod("getCurStateActionName", &F::getCurStateActionName)
        .staticMethod("getCurAnimatorIsName", &F::getCurAnimatorIsName)
        .staticMethod("getFightDir", &F::getFightDir)
        .staticMethod("getSpasticity", &F::getSpasticity)
        .staticMethod("getIsMove", &F::getIsMove)
        .staticMethod("getIsNeedFixedPos", &F::getIsNeedFixedPos)
        .staticMethod("getPosAngleByEnemy", &F::getPosAngleByEnemy)
        .staticMethod("getRangeAnglePos", &F::getRangeAnglePos)
        .staticMethod("updateBody", &F::updateBody)
        .staticMethod("setPosition", &F::setPosition)
        .staticMethod("setDirection", &F::setDirection)
        .staticMethod("setModelScale", &F::setModelScale)
        .staticMethod("setActive", &F::setActive)
        .staticMethod("setIsSelect", &F::setIsSelect)
        .staticMethod("setIsDeath", &F::setIsDeath)
        .staticMethod("setIsRemotePlayer", &F::setIsRemotePlayer)
        .staticMethod("setIsSpecialDirection", &F::setIsSpecialDirection)
        .staticMethod("setDirectionPos", &F::setDirectionPos)
        .staticMethod("isHexScenePlayer", &F::isHexScenePlayer)
        .staticMethod("setHexPlayerSpeed", &F::setHexPlayerSpeed)
        .staticMethod("setGOLayer", &F::setGOLayer)
        .staticMethod("setSpasticity", &F::setSpasticity)
        .staticMethod("setCurModelFightDir", &F::setCurModelFightDir)
        .staticMethod("setCurModelFightDirBySetting", &F::setCurModelFightDirBySetting)
        .staticMethod("hideBodyPlayer", &F::hideBodyPlayer)
        .staticMethod("hideEffect", &F::hideEffect)
        .staticMethod("setAction", &F::setAction)
        .staticMethod("setAnimatorSpeed", &F::setAnimatorSpeed)
        .staticMethod("setBoolCondition", &F::setBoolCondition)
        .staticMethod("setIsFightPlayer", &F::setIsFightPlayer)
        .staticMethod("clearFightPlayer", &F::clearFightPlayer)
        .staticMethod("stopFight", &F::stopFight)
        .staticMethod("moveTo",
                      [](int32_t id, float x, float y, float z, float range) {
                          // The same C++ call as moveToPoint with an empty callback, for scripts
                          // that don't need to hear about the move. A change to F::moveToPoint
                          // therefore affects both script functions.
                          F::moveToPoint(id, x, y, z, range, {});
                      })
        .staticMethod("moveToPoint",
                      [](int32_t id, float x, float y, float z, float range, lua::Function cb, lua::Ref caller) {
                          // The script's order is kept: target, range, function, caller. The last
                          // two become one callback.
                          F::moveToPoint(id, x, y, z, range, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("moveToUpdate",
                      [](int32_t id, float x, float y, float z, float range, lua::Function cb, lua::Ref caller) {
                          // Takes the same arguments as moveToPoint but goes to a different
                          // factory function, so the two names are not interchangeable.
                          F::moveToUpdate(id, x, y, z, range, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("moveToPath",
                      [](int32_t id, std::vector<engine::Vector3> path, lua::Function cb, lua::Ref caller,
                         bool towardDir) {
                          // The script's list arrives as a vector owned by this call. towardDir
                          // comes after the caller, so the caller's place has to be filled for the
                          // flag to land correctly.
                          F::moveToPath(id, path, withCaller(std::move(cb), std::move(caller)), towardDir);
                      })
        .staticMethod("moveByServerPos",
                      [](int32_t id, int32_t x, int32_t y, lua::Function cb, lua::Ref caller) {
                          // The position is two integers here, with no third coordinate and no
                          // range, unlike the float targets of the other moves.
                          F::moveByServerPos(id, x, y, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("followEntity",
                      [](int32_t id, int32_t to, float range, int32_t moveState, float stateDis, int32_t moveParams,
                         lua::Function cb, lua::Ref caller) {
                          // The function and caller follow six values, two of which, range and
                          // stateDis, are floats among integers. Unlike the move functions above,
                          // this one returns the factory's result to the script.
                          return F::followEntity(id, to, range, moveState, stateDis, moveParams,
                                                 withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("stopMove", &F::stopMove)
        .staticMethod("setSpeed", &F::setSpeed)
        .staticMethod("beatBack", &F::beatBack)
        .staticProperty("isStopFightEffect", []() { return F::mIsStopFightEffect; },
                        [](bool v) { F::setIsStopFightEffect(v); })
        .staticMethod("createUIPlayer",
                      []() -> std::weak_ptr<UIPlayer> { return F::createUIPlayer()->live<UIPlayer>(); })
        .staticMethod("disposeAllTrackEffectPlayer", &F::disposeAllTrackEffectPlayer)
        .staticMethod("setIsUIPlayer", &F::setIsUIPlayer)
        .staticMethod("setEntityForceColor", &F::setEntityForceColor)
        .staticMethod("setCityWarShadow", &F::setCityWarShadow)
        .staticMethod("setActiveChildId", &F::setActiveChildId)
        .staticMethod("changeSprite", &F::changeSprite)
        .staticMethod("stopFightEffectFrame", &F::stopFightEffectFrame)
        .staticMethod("setIsNotAffectedEffect", &F::setIsNotAffectedEffect)
        .staticMethod("clearNotAffectedEffect", &F::clearNotAffectedEffect)
        // Two overloads told apart by their argument count (10 and 7).
        .staticMethod("addEffect",
                      [](int32_t id, const std::string& name, const std::string& url, int32_t followType, float scale,
                         int32_t playMode, bool isRepeat, int32_t generalEffectType, lua::Function cb,
                         lua::Ref caller) {
                          // The ten-argument form, with a url and a callback; its result goes back
                          // to the script. Since the overloads are told apart by count, a new
                          // parameter on either must not bring the two to the same number.
                          return F::addEffect(id, name, url, followType, scale, playMode, isRepeat, generalEffectType,
                                              withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("addEffect",
                      [](int32_t id, const std::string& name, int32_t followType, engine::Vector3 pos,
                         engine::Vector3 rotation, float modelScale, int32_t playMode) {
                          // The seven-argument form: a position and a rotation take the place of
                          // the url, and there is no callback and no return value. A call with id,
                          // name, followType, two vectors, scale and playMode lands here.
                          F::addEffectPlaced(id, name, followType, pos, rotation, modelScale, playMode);
                      })
        .staticMethod("addEffect2",
                      [](int32_t id, const std::string& name, const std::string& url, int32_t followType,
                         const std::string& hang, float scale, int32_t playMode, int32_t cType, bool isRepeat,
                         lua::Function cb, bool isTrackHit, bool isNotAffectedFight) {
                          // Adds a hang name to what addEffect takes. The callback is built from
                          // the function alone, so no caller goes with it, and two flags follow
                          // the function where addEffect has its caller.
                          return F::addEffect2(id, name, url, followType, hang, scale, playMode, cType, isRepeat,
                                               lua::Callback(std::move(cb)), isTrackHit, isNotAffectedFight);
                      })
        .staticMethod("addEffectToHangPoint",
                      [](int32_t id, const std::string& hang, const std::string& url, int32_t followType,
                         int32_t playMode, float scale, lua::Function cb, lua::Ref caller) {
                          // Watch the order: the hang name comes before the url, and playMode
                          // before scale, while addEffect takes scale before playMode. Both are
                          // numbers, so swapping them in the C++ call would still compile.
                          return F::addEffectToHangPoint(id, hang, url, followType, playMode, scale,
                                                         withCaller(std::move(cb), std::move(caller)));
                      })
        // Two overloads told apart by their argument count (8 and 9).
        .staticMethod("addEffectToTargetPos",
                      [](const std::string& name, const std::string& url, int32_t followType, engine::Vector3 pos,
                         float scaleDir, int32_t playMode, float scale, bool isNotAffectedFight) {
                          // The eight-argument form starts with the name, not with a unit id. It
                          // takes a scale and the isNotAffectedFight flag but no callback.
                          return F::addEffectToTargetPos(name, url, followType, pos, scaleDir, playMode, scale,
                                                         isNotAffectedFight);
                      })
        .staticMethod("addEffectToTargetPos",
                      [](int32_t entityId, const std::string& name, const std::string& url, int32_t followType,
                         engine::Vector3 pos, float scaleDir, int32_t playMode, lua::Function cb, lua::Ref caller) {
                          // The nine-argument form starts with a unit id and ends with a function
                          // and its caller. It has no scale or isNotAffectedFight argument, so a
                          // script that needs to set those uses the shorter form.
                          return F::addEffectToTargetPosCall(entityId, name, url, followType, pos, scaleDir, playMode,
                                                             withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("addTrackTargetPlayer",
                      [](int32_t fromId, int32_t toId, const std::string& url, int32_t followType, int32_t trackType,
                         int32_t speed, int32_t height, lua::Function cb, int32_t playMode, float scale,
                         bool isNotAffectedFight) {
                          // The function sits in the middle of the list, with playMode, scale and
                          // the flag after it, and it has no caller. The factory takes the same
                          // order, so the values are passed straight through.
                          return F::addTrackTargetPlayer(fromId, toId, url, followType, trackType, speed, height,
                                                         lua::Callback(std::move(cb)), playMode, scale,
                                                         isNotAffectedFight);
                      })
        .staticMethod("addSpecialEffectTrackPlayer",
                      [](int32_t fromId, int32_t strikeBackEffectId, int32_t toId, const std::string& url,
                         int32_t followType, int32_t trackType, int32_t speed, int32_t height, lua::Function cb,
                         int32_t playMode, float scale) {
                          // Takes eleven arguments like addTrackTargetPlayer, but the second is
                          // strikeBackEffectId and toId moves to third place, while the closing
                          // flag is absent. The equal count makes it easy to mix up the two calls.
                          return F::addSpecialEffectTrackPlayer(fromId, strikeBackEffectId, toId, url, followType,
                                                                trackType, speed, height, lua::Callback(std::move(cb)),
                                                                playMode, scale);
                      })
        .staticMethod("addShootOffTrackPlayer",
                      [](int32_t fromId, int32_t toId, const std::string& url, int32_t followType, int32_t trackType,
                         int32_t speed, int32_t height, lua::Function cb, int32_t playMode, float scale,
                         bool isNotAffectedFight) {
                          // Has the same parameter list as addTrackTargetPlayer and differs in the
                          // factory function it reaches. A change to one list should be checked
                          // against the other.
                          return F::addShootOffTrackPlayer(fromId, toId, url, followType, trackType, speed, height,
                                                           lua::Callback(std::move(cb)), playMode, scale,
                                                           isNotAffectedFight);
                      })
        .staticMethod("updateTrackEffectTarget", &F::updateTrackEffectTarget)
        .staticMethod("reSetTargetPosEffect", &F::reSetTargetPosEffect)
        .staticMethod("setActiveEffect", &F::setActiveEffect)
        .staticMethod("stopEffect", &F::stopEffect)
        .staticMethod("removeTargetPosEffect", &F::removeTargetPosEffect)
        .staticMethod("removeEffect", &F::removeEffect)
        .staticMethod("removeAllSelfEffect", &F::removeAllSelfEffect)
        .staticMethod("shootByStrikeBack", &F::shootByStrikeBack)
        .staticMethod("setIsSelfEffectFarX", &F::setIsSelfEffectFarX)
        // Counts for scripts that check they left nothing behind.
        .staticMethod("liveEffectCount", []() { return static_cast<int32_t>(F::liveEffectCount()); })
        .staticMethod("attachedEffectCount", [](int32_t id) { return static_cast<int32_t>(F::attachedEffectCount(id)); })
        .staticMethod("entityCount", []() { return static_cast<int32_t>(F::sEntityDict.size()); });

    // A script can construct a UIPlayer, which it then owns, or call EntityFactory.createUIPlayer,
    // which gives a weak view that does not keep the object alive. cameraRenderTexture is returned
    // as a shared pointer to the base Texture type, so the texture object lasts at least as long
    // as that pointer is held.
    lua::module(state, "TamloGame")
        .cls<UIPlayer>("UIPlayer")
        .base<DisposeBase>()
        .ctorWith([]() {
            // Same two steps as for DisposeBase: construct, then initialise, before the script can
            // call any method on it.
            auto p = std::make_unique<UIPlayer>();
            p->ensureInit();
            return p;
        })
        .staticMethod("SetPos", &UIPlayer::SetPos)
        .method("SetFGUICom", [](UIPlayer& u, ui::UIObject* touch, ui::UILoader* render, bool isAddEffect,
                                 lua::Function cb, lua::Ref caller) {
            // The two interface objects have different kinds: touch may be any UIObject, while
            // render has to be a UILoader. They are passed as plain pointers, so this call itself
            // takes no ownership of them. The function and its caller are joined as for the unit
            // calls.
            u.SetFGUICom(touch, render, isAddEffect, withCaller(std::move(cb), std::move(caller)));
        })
        .method("SetModelPath", [](UIPlayer& u, const std::string& path, float scale, int32_t direction) {
            // Path, scale and direction are all required, as nothing here fills in a default;
            // direction is a whole number, not an angle in floats.
            u.SetModelPath(path, scale, direction);
        })
        .method("SetModelPos", [](UIPlayer& u, float x, float y, float z) { u.SetModelPos(x, y, z); })
        .method("SetDragType", [](UIPlayer& u, int32_t t) { u.SetDragType(t); })
        .method("SetAction", [](UIPlayer& u, int32_t a) { u.SetAction(a); })
        .method("addSelfEffect", [](UIPlayer& u, const std::string& name, const std::string& url, int32_t followType,
                                    float scale, int32_t playMode) { u.addSelfEffect(name, url, followType, scale, playMode); })
        .property("go", [](const UIPlayer& u) { return u.go(); })
        .property("trans", [](const UIPlayer& u) { return u.trans(); })
        .property("isLoadedBody", [](const UIPlayer& u) { return u.isLoadedBody; })
        // The texture the view's camera draws the model into (read back after each frame).
        .property("cameraRenderTexture",
                  [](const UIPlayer& u) { return std::shared_ptr<engine::Texture>(u.renderTexture()); });
}

}  // namespace TamloFramework
