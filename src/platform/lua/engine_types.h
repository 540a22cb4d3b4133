// The layer's own registration of engine types under the script module "Engine".
#pragma once

namespace lua {

class State;

// Engine.Object, Engine.SceneObject, Engine.Component, Engine.Transform (engine objects: handles
// that read nil once destroyed) and the static services Engine.Time, Engine.Screen,
// Engine.Application. Vector2/Vector3/Quaternion/Color are always there (script value types).
void registerEngineTypes(State& state);

}  // namespace lua
