// Where units get their scene objects and materials: the resource manager in the client; tests
// put a source of their own here to decide when each load arrives.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace engine {
class SceneObject;
class Material;
}  // namespace engine

namespace TamloGame {

class UnitAssets {
public:
    using GoCallback = std::function<void(engine::SceneObject*)>;
    using MatCallback = std::function<void(const std::shared_ptr<engine::Material>&)>;

    virtual ~UnitAssets() = default;
    virtual void instTemplate(const std::string& abPath, const std::string& abName, GoCallback callback) = 0;
    virtual void instMaterial(const std::string& abPath, const std::string& abName, MatCallback callback) = 0;
    // Gives a copy back (not forced).
    virtual void destroy(engine::SceneObject* go) = 0;

    // The source in use: the resource manager's unless one was set.
    static UnitAssets& get();
    // nullptr puts the resource manager back.
    static void set(std::shared_ptr<UnitAssets> assets);
};

}  // namespace TamloGame
