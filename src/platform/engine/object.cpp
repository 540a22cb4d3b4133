/*
 * Numbers objects from a shared atomic counter at construction; destruction clears the liveness
 * flag that handles share, so they read empty.
 */
#include "platform/engine/object.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<uint32_t> nextInstanceId{1};
}

Object::Object() : Object(std::string()) {}

Object::Object(std::string name)
    : instanceId_(nextInstanceId.fetch_add(1, std::memory_order_relaxed)),
      name_(std::move(name)),
      liveness_(std::make_shared<detail::Liveness>()) {}

Object::~Object() { liveness_->alive = false; }

}  // namespace engine
