// Raising the world map's events from load callbacks: a failing script handler is logged there,
// so that it cannot unwind through the resource manager's delivery.
#pragma once

#include <cstdint>
#include <optional>

namespace TamloFramework::Scene {

// Nothing is raised while the event has no id (the scripts' EventName table lacks it).
void raiseSceneEvent(int32_t evtName, std::optional<int32_t> data = std::nullopt);
// Milliseconds on the engine's clock (stepped exactly in tests, real time in the client).
int64_t engineMillis();

}  // namespace TamloFramework::Scene
