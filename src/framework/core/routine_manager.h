// Hosts frame-stepped routines for plain objects that are not components, in named units.
#pragma once

#include <map>
#include <string>

#include "framework/core/mono_base.h"
#include "framework/core/singleton.h"
#include "platform/engine/routine.h"

namespace TamloFramework::Manager {

// One named host of routines; stopping or destroying it leaves other units' routines alone.
class RoutineUnit : public TamloBase::MonoBase {
public:
    engine::RoutineHandle starCor(engine::Routine cor) { return startRoutine(std::move(cor)); }
    void stopCor(const engine::RoutineHandle& cor) { stopRoutine(cor); }

    std::string mName;
};

class RoutineManager : public TamloBase::Singleton<RoutineManager> {
public:
    void OnCreate() override;

    // On the "default" unit.
    engine::RoutineHandle startRoutine(engine::Routine cor);
    void stopRoutine(const engine::RoutineHandle& cor);

    // The unit of that name, created when missing.
    RoutineUnit* addUnit(const std::string& name);
    // Forgets the unit; its component stays on the manager's scene object.
    void removeUnit(const std::string& name);

    engine::SceneObject* go();

private:
    // The engine may have been torn down and started afresh (tests): rebuild the host then.
    void ensureHost();

    engine::ObjectRef<engine::SceneObject> _go;
    std::map<std::string, engine::ObjectRef<RoutineUnit>> _dict;
    engine::ObjectRef<RoutineUnit> _unit;
};

}  // namespace TamloFramework::Manager
