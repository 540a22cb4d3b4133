// The engine types the layer registers, used from scripts on a stepped engine.
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/lua/engine_types.h"
#include "platform/lua/state.h"

#include <gtest/gtest.h>

namespace {
// Runs Lua scripts against the registered engine types and checks the one string each script
// returns. The engine is a process-wide singleton, so it is reset before and after each test, and
// the types are registered into the fixture's own state after the first reset. run() turns a
// failed chunk into "<error>", so a failing assert inside a script shows up as a mismatch in the
// C++ expectation.
struct LuaEngineTypes : ::testing::Test {
    lua::State s;
    void SetUp() override {
        engine::Engine::reset();
        lua::registerEngineTypes(s);
    }
    void TearDown() override {
        s.close();
        engine::Engine::reset();
    }
    std::string run(const std::string& code) {
        auto r = s.runString(code);
        if (!r) return "<error>";
        return r->empty() ? "" : (*r)[0].toString();
    }
};
}  // namespace

TEST_F(LuaEngineTypes, ScenesTransformsAndDestroyFromScripts) {
    // The child's offset (1,0,0) under a root at (1,2,3) gives world position (2,2,3). keep is a
    // global that outlives the destroy: it then tests as null and its name reads nil.
    EXPECT_EQ(run(R"(
        local root = Engine.SceneObject.new("root")
        local child = Engine.SceneObject.new("child")
        child.transform:setParent(root.transform)
        root.transform.position = Vector3.new(1, 2, 3)
        child.transform.localPosition = Vector3.new(1, 0, 0)
        local p = child.transform.position
        assert(p.x == 2 and p.y == 2 and p.z == 3)
        assert(root.transform.childCount == 1 and root.transform:getChild(0) == child.transform)
        assert(root.transform:getChild(5) == nil)
        assert(Engine.SceneObject.find("root/child") == child)
        assert(child.transform.sceneObject == child and child.name == "child")
        child.tag = "Enemy"
        assert(Engine.SceneObject.findWithTag("Enemy") == child)
        keep = child
        Engine.Object.destroyImmediate(child)
        return tostring(IsNull(keep)) .. tostring(keep.name) .. tostring(Engine.SceneObject.find("root/child"))
    )"), "truenilnil");
    // One step after the reset makes frameCount 1; 0.25 is exact in binary, so it prints without
    // rounding digits.
    engine::Engine::instance().step(0.25);
    EXPECT_EQ(run("return Engine.Time.frameCount .. ',' .. Engine.Time.deltaTime"), "1,0.25");
    EXPECT_EQ(run("Engine.Time.timeScale = 2 return Engine.Time.timeScale"), "2");
}
