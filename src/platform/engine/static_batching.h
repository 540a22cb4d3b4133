// Static batching: objects marked static and combined under a root share one batch id, which the
// drawing can use to keep them together. Marks and ids follow the objects' instance ids and are
// forgotten for destroyed objects when the next combine runs.
#pragma once

#include <cstdint>

namespace engine {

class SceneObject;

class StaticBatchingUtility {
public:
    static void setStatic(SceneObject* go, bool isStatic);
    static bool isStatic(const SceneObject* go);
    // Marks the object and every descendant static.
    static void setStaticRecursive(SceneObject* go, bool isStatic);
    // Gives every static object under root (root included) one new batch id; returns it (0 when
    // nothing static was there).
    static int32_t combine(SceneObject* root);
    // 0 when not combined.
    static int32_t batchId(const SceneObject* go);
    static void reset();
};

}  // namespace engine
