/*
 * Runs routines on components attached to one scene object that survives scene loads. Every path
 * that needs the host goes through ensureHost, which builds it on demand and discards units of a
 * vanished one. Units are found by name, and the default one is also held directly.
 */
#include "framework/core/routine_manager.h"

#include "platform/engine/engine.h"

namespace TamloFramework::Manager {

void RoutineManager::OnCreate() { ensureHost(); }

void RoutineManager::ensureHost() {
    if (_go) return;
    _dict.clear();
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* object = e.createSceneObject("RoutineManager");
    e.dontDestroyOnLoad(object);
    // _go must be set before addUnit, which calls ensureHost again and would otherwise recurse
    // without end.
    _go = object;
    _unit = addUnit("default");
}

engine::SceneObject* RoutineManager::go() {
    ensureHost();
    return _go.get();
}

engine::RoutineHandle RoutineManager::startRoutine(engine::Routine cor) {
    ensureHost();
    // The default unit's component can be destroyed while the host object lives on.
    if (!_unit) _unit = addUnit("default");
    return _unit->starCor(std::move(cor));
}

void RoutineManager::stopRoutine(const engine::RoutineHandle& cor) {
    if (RoutineUnit* unit = _unit.get()) unit->stopCor(cor);
}

RoutineUnit* RoutineManager::addUnit(const std::string& name) {
    ensureHost();
    auto it = _dict.find(name);
    // An entry whose component is gone counts as missing and is overwritten below.
    if (it != _dict.end() && it->second) return it->second.get();
    RoutineUnit* unit = _go->addComponent<RoutineUnit>();
    unit->mName = name;
    _dict[name] = unit;
    return unit;
}

void RoutineManager::removeUnit(const std::string& name) { _dict.erase(name); }

}  // namespace TamloFramework::Manager
