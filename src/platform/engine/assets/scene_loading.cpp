/*
 * Loads and unloads scenes by queueing an operation whose frame listener does the work in a later
 * update. schedule stores a Pending and adds the listener. A load goes through the engine's
 * additive hook into buildScene, which records the built roots under the lower-case name; an
 * unload destroys the recorded roots. Finished entries and their listeners are cleared at the next
 * schedule or reset, not at the moment they finish.
 */
#include "platform/engine/assets/scene_loading.h"

#include <map>

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace engine {

namespace {
struct Pending {
    std::shared_ptr<AsyncOperation> op;
    std::string scene;
    bool unload = false;
    uint64_t listener = 0;
    uint64_t startFrame = 0;
    bool finishing = false;  // unload: roots destroyed, report in the next frame
};

struct LoaderState {
    std::map<std::string, std::vector<ObjectRef<SceneObject>>> loaded;  // lower-case scene name -> roots
    std::vector<std::shared_ptr<Pending>> pending;
};
LoaderState& state() {
    static LoaderState s;
    return s;
}

// Bundles are tried in allLoaded order. One that has the name but yields no SceneAsset for it does
// not end the search.
std::shared_ptr<SceneAsset> findScene(const std::string& name) {
    for (const auto& b : AssetBundle::allLoaded()) {
        if (b->contains(name)) {
            if (auto s = b->loadAsset<SceneAsset>(name)) return s;
        }
    }
    return nullptr;
}

// Until this runs, a finished operation's listener stays registered and returns early on isDone().
void dropFinished() {
    auto& p = state().pending;
    std::erase_if(p, [](const std::shared_ptr<Pending>& x) {
        if (!x->op->isDone()) return false;
        if (Engine::hasInstance()) Engine::instance().removeFrameListener(x->listener);
        return true;
    });
}

std::shared_ptr<AsyncOperation> schedule(const std::string& scene, bool unload) {
    SceneLoader::install();
    dropFinished();
    auto p = std::make_shared<Pending>();
    p->op = std::make_shared<AsyncOperation>();
    p->scene = scene;
    p->unload = unload;
    // Requested inside a frame: report from the next one; between frames: from the coming one.
    p->startFrame = Time::frameCount() + (Engine::instance().isInStep() ? 1 : 0);
    // The listener holds only a weak pointer, so clearing the pending list in reset() is enough to
    // make it do nothing.
    std::weak_ptr<Pending> weak = p;
    p->listener = Engine::instance().addFrameListener(FramePhase::Update, [weak]() {
        auto x = weak.lock();
        // Operations report at the earliest in the frame after the request.
        if (!x || x->op->isDone() || Time::frameCount() < x->startFrame) return;
        const std::string key = toLowerAscii(x->scene);
        if (!x->unload) {
            if (Engine::instance().loadSceneAdditive(x->scene)) {
                x->op->finish(true);
            } else {
                x->op->finish(false, "scene " + x->scene + " is in no open bundle");
            }
            return;
        }
        if (x->finishing) {
            x->op->finish(true);
            return;
        }
        auto it = state().loaded.find(key);
        if (it == state().loaded.end()) {
            x->op->finish(false, "scene " + x->scene + " is not loaded");
            return;
        }
        for (auto& root : it->second) {
            if (SceneObject* o = root.get()) Engine::instance().destroy(o);
        }
        state().loaded.erase(it);
        // The listener runs again in the next update and reports then. An unload requested inside
        // frame 10 destroys the roots in frame 11 and is done in frame 12.
        x->finishing = true;
    });
    state().pending.push_back(p);
    return p->op;
}
}  // namespace

void SceneLoader::install() {
    Engine::instance().setAdditiveSceneLoader([](const std::string& name) { return buildScene(name); });
}

bool SceneLoader::buildScene(const std::string& sceneName) {
    std::shared_ptr<SceneAsset> scene = findScene(sceneName);
    if (!scene) return false;
    // Loading the same scene twice appends to one entry, so a single unload destroys both sets of
    // roots. A scene without roots still gets an entry and counts as loaded.
    auto& roots = state().loaded[toLowerAscii(sceneName)];
    for (const auto& node : scene->roots()) roots.emplace_back(buildTemplateNode(node, nullptr));
    return true;
}

std::shared_ptr<AsyncOperation> SceneLoader::loadSceneAsync(const std::string& sceneName) {
    return schedule(sceneName, false);
}

std::shared_ptr<AsyncOperation> SceneLoader::unloadSceneAsync(const std::string& sceneName) {
    return schedule(sceneName, true);
}

bool SceneLoader::isLoaded(const std::string& sceneName) {
    return state().loaded.count(toLowerAscii(sceneName)) != 0;
}

std::vector<SceneObject*> SceneLoader::sceneRoots(const std::string& sceneName) {
    std::vector<SceneObject*> out;
    auto it = state().loaded.find(toLowerAscii(sceneName));
    if (it == state().loaded.end()) return out;
    for (const auto& r : it->second) {
        if (SceneObject* o = r.get()) out.push_back(o);
    }
    return out;
}

void SceneLoader::reset() {
    dropFinished();
    state().pending.clear();
    state().loaded.clear();
}

}  // namespace engine
