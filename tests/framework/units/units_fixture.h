// Fixture for unit tests: a stepped engine, model loads that arrive when the test says, the action
// table of the scripts, and a clean registry.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "support/engine_fixture.h"
#include "framework/core/tick_manager.h"
#include "framework/units/action_name.h"
#include "platform/engine/assets/animator.h"
#include "framework/units/entity_factory.h"
#include "framework/units/hang_point.h"
#include "framework/units/move_ai_state.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "framework/units/unit_scene.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/lua/state.h"

namespace tamlo::test {

// Loads wait in a queue until deliver(); templates are built by a function of the path.
class HeldAssets : public TamloGame::UnitAssets {
public:
    // instTemplate fills go and instMaterial fills mat, leaving the other empty; deliverOne tells
    // the two kinds apart by testing go.
    struct Pending {
        std::string path;
        GoCallback go;
        MatCallback mat;
    };
    std::deque<Pending> pending;
    int destroyed = 0;
    // When true, a template is built and handed over inside the instTemplate call itself; material
    // requests still wait in the queue.
    bool immediate = false;
    // Must be set before a template is delivered, since calling an empty std::function throws;
    // SetUp points it at buildModel.
    std::function<engine::SceneObject*(const std::string&)> build;

    void instTemplate(const std::string& abPath, const std::string&, GoCallback cb) override {
        if (immediate) {
            cb(build(abPath));
            return;
        }
        pending.push_back({abPath, std::move(cb), {}});
    }
    void instMaterial(const std::string& abPath, const std::string&, MatCallback cb) override {
        pending.push_back({abPath, {}, std::move(cb)});
    }
    void destroy(engine::SceneObject* go) override {
        ++destroyed;
        engine::Engine::instance().destroyImmediate(go);
    }
    // Delivers the oldest pending load; a material request gets nothing (a missing material).
    void deliverOne() {
        // The entry is moved out and popped before its callback runs, because the callback may ask
        // for another load and push onto this same queue. The queue must not be empty: front() on
        // an empty deque is undefined.
        Pending p = std::move(pending.front());
        pending.pop_front();
        if (p.go)
            p.go(build(p.path));
        else
            p.mat(nullptr);
    }
};

// The gaps matter to the tests: Skill09 (19) has a name but no state in kController, and 77 is
// absent altogether, so both reach the fallback action. Idle and Stand share id 0.
inline const char* kActionTable = R"lua(
ActionName = {
  ActionNameId = {Idle = 0, Run = 1, DirectRun = 4, Attack01 = 10, Attack02 = 11, Stand = 0, Death = 41, Skill09 = 19},
  ActionNameIdToName = {[0] = "Idle", [1] = "Run", [10] = "Attack01", [11] = "Attack02", [41] = "Death", [19] = "Skill09"},
  ActionNameStr = {NormalBlend = "NormalBlend"},
  ActionHashList = {normal_Hash = "normal", born_Hash = "born", die_Hash = "die"},
})lua";

// Clip numbers feed the frame count test: run is 30 * 0.8 = 24 frames, attack 25 * 1.2 = 30. The
// two attack states go back to "normal" through next, while Death names no successor.
inline const char* kController = R"json({
  "parameters": [{"name": "NormalBlend", "type": "float", "default": 0}],
  "layers": [{"name": "Base", "defaultState": "normal", "states": [
     {"name": "normal", "clip": "run", "loop": true},
     {"name": "Attack01", "clip": "attack", "loop": false, "next": "normal"},
     {"name": "Attack02", "clip": "attack", "loop": false, "next": "normal"},
     {"name": "Death", "clip": "attack", "loop": false}]}],
  "clips": [{"name": "run", "frameRate": 30, "length": 0.8},
            {"name": "attack", "frameRate": 25, "length": 1.2,
             "events": [{"time": 0.5, "string": "Skill_AttackFrame", "float": 0.5, "int": 3}]}]
})json";

class UnitsFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        TamloGame::registerUnitComponentTypes();
        assets = std::make_shared<HeldAssets>();
        // The function holds a raw pointer to the fixture, so it must not be called once the
        // fixture is gone; TearDown takes the assets out of UnitAssets again.
        assets->build = [this](const std::string& path) { return buildModel(path); };
        TamloGame::UnitAssets::set(assets);
        lua.start();
        // The table has to exist in the Lua state before ActionName is initialised from that state
        // two lines below.
        lua.doString(kActionTable);
        TamloGame::ActionName::action().reset();
        TamloGame::ActionName::action().init(lua);
        TamloGame::UnitScene::reset();
    }
    void TearDown() override {
        // Units are disposed first, while the assets and the engine they were built with are still
        // in place.
        TamloGame::EntityFactory::disposeAll();
        TamloGame::MoveAIState::clearTargetDict();
        TamloGame::UnitAssets::set(nullptr);
        TamloGame::UnitScene::reset();
        EngineFixture::TearDown();
    }

    // A unit model: root with an animator child and two hang points.
    engine::SceneObject* buildModel(const std::string& path) {
        // rfind with position 0 can match only at the start, so this is a prefix test. Other paths
        // give a bare object named by the whole path.
        if (path.rfind("Model/", 0) != 0) return make(path);
        // The root is named by the last path part: "Model/C/C" gives "C", which lets a test see
        // which load won.
        engine::SceneObject* root = make(path.substr(path.rfind('/') + 1));
        engine::SceneObject* body = make("body", root);
        std::string err;
        body->addComponent<engine::Animator>()->setController(engine::AnimatorController::parse(kController, err));
        engine::SceneObject* inj = make("inj", root);
        inj->addComponent<TamloGame::HangPoint>()->_name = "injured_point";
        engine::SceneObject* atk = make("atk", root);
        atk->addComponent<TamloGame::HangPoint>()->_name = "attack_point";
        atk->transform()->setLocalPosition({0, 2, 0});
        return root;
    }

    // A movable unit with its model loaded at `pos`.
    TamloGame::MovePlayer* spawn(engine::Vector3 pos, int32_t type = 1) {
        // The type must be a kind that getMovePlayer accepts, because the result is used without a
        // null check.
        const int32_t id = TamloGame::EntityFactory::createEntity(type);
        auto* p = TamloGame::EntityFactory::getMovePlayer(id);
        p->setPosition(pos);
        // The previous mode is restored afterwards, so a test that holds its loads keeps holding
        // them; entries already queued are not delivered here.
        bool was = assets->immediate;
        assets->immediate = true;
        p->updateBody("Soldier/Soldier", "");
        assets->immediate = was;
        return p;
    }

    // Ticks the units until `done` or the time runs out; returns the time taken.
    float tickUntil(const std::function<bool()>& done, float dt = 0.01f, float limit = 60) {
        // done is asked before the first tick, so a condition already met returns 0. Reaching the
        // limit is not reported as a failure, so callers check the condition again. It drives
        // TickManager directly rather than through step().
        float t = 0;
        while (!done() && t < limit) {
            TamloFramework::Tick::TickManager::instance()->OnUpdate(dt);
            t += dt;
        }
        return t;
    }

    std::shared_ptr<HeldAssets> assets;
    lua::State lua;
};

}  // namespace tamlo::test
