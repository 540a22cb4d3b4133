/*
 * Forwards an event id, with or without one integer, to the dispatcher, and turns the engine's
 * running clock from seconds into whole milliseconds.
 */
#include "framework/world_map/scene/scene_events.h"

#include <exception>
#include <string>

#include "framework/core/event/dispatcher.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"

namespace TamloFramework::Scene {

void raiseSceneEvent(int32_t evtName, std::optional<int32_t> data) {
    if (evtName == 0) return;
    try {
        if (data) {
            Event::Dispatcher::dispatchEvent(evtName, *data);
        } else {
            Event::Dispatcher::dispatchEvent(evtName);
        }
    } catch (const std::exception& e) {
        engine::Log::error("world map event " + std::to_string(evtName) + ": " + e.what());
    }
}

// The cast drops the fraction: 1.2345 s gives 1234.
int64_t engineMillis() { return static_cast<int64_t>(engine::Time::realtimeSinceStartupAsDouble() * 1000.0); }

}  // namespace TamloFramework::Scene
