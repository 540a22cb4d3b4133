/*
 * Hands unit load and release requests to the source installed through set(), or else to the
 * resource manager, which is looked up again on each call. A reference from get() must not be kept
 * across set(), since replacing the source may destroy it.
 */
#include "framework/units/unit_assets.h"

#include "framework/resources/resource_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace TamloGame {

namespace {

class ResourceManagerAssets final : public UnitAssets {
public:
    void instTemplate(const std::string& abPath, const std::string& abName, GoCallback callback) override {
        auto* rm = TamloFramework::Manager::ResourceManager::instance();
        if (!rm) {
            // Without a manager the callback runs inside this call with null, so the caller must
            // be ready for its answer before instTemplate returns.
            callback(nullptr);
            return;
        }
        rm->InstTemplate(abPath, abName, std::move(callback));
    }
    void instMaterial(const std::string& abPath, const std::string& abName, MatCallback callback) override {
        auto* rm = TamloFramework::Manager::ResourceManager::instance();
        if (!rm) {
            callback(nullptr);
            return;
        }
        rm->InstMaterial(abPath, abName, std::move(callback));
    }
    void destroy(engine::SceneObject* go) override {
        if (!go) return;
        if (auto* rm = TamloFramework::Manager::ResourceManager::instance())
            rm->ToDestroy(go, false);
        else
            engine::Engine::instance().destroy(go);
    }
};

// Built on first use, so set() also works while other files' statics are still being initialised.
std::shared_ptr<UnitAssets>& current() {
    static std::shared_ptr<UnitAssets> a;
    return a;
}

}  // namespace

UnitAssets& UnitAssets::get() {
    static ResourceManagerAssets fallback;
    auto& c = current();
    return c ? *c : static_cast<UnitAssets&>(fallback);
}

void UnitAssets::set(std::shared_ptr<UnitAssets> assets) { current() = std::move(assets); }

}  // namespace TamloGame
