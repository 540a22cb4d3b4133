// Script registration of the units: the pooled object base and the factory facade by unit id.
#include <memory>

#include "framework/script/api/script_api.h"
#include "framework/units/dispose_base.h"
#include "framework/units/entity_factory.h"
#include "framework/units/hang_point.h"
#include "framework/units/sprite_player.h"

namespace TamloFramework {

namespace {
lua::Callback withCaller(lua::Function fn, lua::Ref caller) { return lua::Callback(std::move(fn), std::move(caller)); }
}  // namespace

void ScriptApi::registerUnits(lua::State& state) {
    using namespace TamloGame;
    registerUnitComponentTypes();

    // Units cross as weak views of their current use: once disposed (or pooled and handed out
    // again) a kept value reads as gone, never as the object's next use.
    lua::module(state, "TamloGame")
        .cls<DisposeBase>("DisposeBase")
        .ctorWith([]() {
            auto p = std::make_unique<DisposeBase>();
            p->ensureInit();
            return p;
        })
        .method("dispose", [](DisposeBase& d, bool isReuse) { d.dispose(isReuse); })
        .method("OnOutPool", [](DisposeBase& d) { d.OnOutPool(); })
        .method("OnInPool", [](DisposeBase& d) { d.OnInPool(); })
        .property("isDispose", [](const DisposeBase& d) { return d.isDispose(); });

    lua::module(state, "TamloGame")
        .cls<SpritePlayer>("SpritePlayer")
        .base<DisposeBase>()
        .property("id", [](const SpritePlayer& p) { return p.id(); })
        .property("actionName", [](const SpritePlayer& p) { return p.actionName(); })
        .property("position", [](const SpritePlayer& p) { return p.position(); })
        .property("bodyInited", [](const SpritePlayer& p) { return p.bodyInited(); });

    using F = EntityFactory;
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
                          SpritePlayer* p = F::getEntity(id);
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
                          F::moveToPoint(id, x, y, z, range, {});
                      })
        .staticMethod("moveToPoint",
                      [](int32_t id, float x, float y, float z, float range, lua::Function cb, lua::Ref caller) {
                          F::moveToPoint(id, x, y, z, range, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("moveToUpdate",
                      [](int32_t id, float x, float y, float z, float range, lua::Function cb, lua::Ref caller) {
                          F::moveToUpdate(id, x, y, z, range, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("moveToPath",
                      [](int32_t id, std::vector<engine::Vector3> path, lua::Function cb, lua::Ref caller,
                         bool towardDir) {
                          F::moveToPath(id, path, withCaller(std::move(cb), std::move(caller)), towardDir);
                      })
        .staticMethod("moveByServerPos",
                      [](int32_t id, int32_t x, int32_t y, lua::Function cb, lua::Ref caller) {
                          F::moveByServerPos(id, x, y, withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("followEntity",
                      [](int32_t id, int32_t to, float range, int32_t moveState, float stateDis, int32_t moveParams,
                         lua::Function cb, lua::Ref caller) {
                          return F::followEntity(id, to, range, moveState, stateDis, moveParams,
                                                 withCaller(std::move(cb), std::move(caller)));
                      })
        .staticMethod("stopMove", &F::stopMove)
        .staticMethod("setSpeed", &F::setSpeed)
        .staticMethod("beatBack", &F::beatBack)
        .staticProperty("isStopFightEffect", []() { return F::mIsStopFightEffect; },
                        [](bool v) { F::mIsStopFightEffect = v; });
}

}  // namespace TamloFramework
