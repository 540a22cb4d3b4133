/*
 * Records static marks and batch ids in a side table keyed by instance id, leaving the scene
 * objects themselves untouched. Marking comes first; combine() then walks a hierarchy and stamps
 * its marked objects with a fresh id, which batchId() reads back. The table and the id counter are
 * shared and unlocked, so calls must not overlap across threads.
 */
#include "platform/engine/static_batching.h"

#include <unordered_map>

#include "platform/engine/object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {
struct Entry {
    ObjectRef<SceneObject> object;
    bool isStatic = false;
    int32_t batch = 0;
};
std::unordered_map<uint32_t, Entry>& table() {
    static std::unordered_map<uint32_t, Entry> t;
    return t;
}
int32_t& nextBatch() {
    static int32_t n = 0;
    return n;
}
const Entry* find(const SceneObject* go) {
    if (!go) return nullptr;
    auto it = table().find(go->instanceId());
    // The id alone is not enough: the entry must still refer to this very object, or it counts as
    // absent.
    if (it == table().end() || it->second.object.get() != go) return nullptr;
    return &it->second;
}
void collect(SceneObject* go, int32_t batch, bool& any) {
    if (const Entry* e = find(go); e && e->isStatic) {
        table()[go->instanceId()].batch = batch;
        any = true;
    }
    // Goes on below unmarked objects too, so a static child of a non-static parent is still found.
    for (Transform* c : go->transform()->children()) collect(c->sceneObject(), batch, any);
}
}  // namespace

void StaticBatchingUtility::setStatic(SceneObject* go, bool isStatic) {
    if (!go) return;
    Entry& e = table()[go->instanceId()];
    e.object = go;
    e.isStatic = isStatic;
    // Unmarking leaves the batch; marking again keeps the id already given.
    if (!isStatic) e.batch = 0;
}

bool StaticBatchingUtility::isStatic(const SceneObject* go) {
    const Entry* e = find(go);
    return e && e->isStatic;
}

void StaticBatchingUtility::setStaticRecursive(SceneObject* go, bool isStatic) {
    if (!go) return;
    setStatic(go, isStatic);
    for (Transform* c : go->transform()->children()) setStaticRecursive(c->sceneObject(), isStatic);
}

int32_t StaticBatchingUtility::combine(SceneObject* root) {
    if (!root) return 0;
    // Drops entries whose object is gone before new ids are handed out.
    for (auto it = table().begin(); it != table().end();)
        it = it->second.object ? std::next(it) : table().erase(it);
    const int32_t batch = ++nextBatch();
    bool any = false;
    collect(root, batch, any);
    if (!any) {
        // Gives the unused number back: after batch 1, a combine that finds nothing returns 0 and
        // the next successful one gets 2.
        --nextBatch();
        return 0;
    }
    return batch;
}

int32_t StaticBatchingUtility::batchId(const SceneObject* go) {
    const Entry* e = find(go);
    return e ? e->batch : 0;
}

void StaticBatchingUtility::reset() {
    table().clear();
    nextBatch() = 0;
}

}  // namespace engine
