// The start-up on the sample content packed by the packer: the entry script comes from bundles in
// both modes, and the late script groups load on game states 6, 7 and 8 and not before.
#include <gtest/gtest.h>

#include "framework/resources/lua_loader.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/startup/main.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "resources_fixture.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;
using namespace TamloFramework;
using namespace TamloFramework::Manager;

namespace {

// Packs the sample content, boots Main against the result and steps the engine until the Lua game
// runs. The bool parameter picks the mode: true copies the packed bundles into the data folder and
// writes settings with abExtract true, while false leaves them in the packed cdn folder and writes
// settings that point there by a file URL. SetUp has the bundles, the loader flags and
// app_config.txt in place before it adds Main. The test then raises game states 6, 7 and 8 in
// turn, using open() and the log to tell when each group of late scripts arrives.
class SampleContentTest : public tamlo::test::ResourcesFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ResourcesFixture::SetUp();
        out_ = dataDir() / "packed";
        tamlo::pack::BuildOptions o;
        o.source = (fs::path(TAMLO_SOURCE_DIR) / "content" / "sample").string();
        o.out = out_.string();
        o.version = "1.0.0.1";
        o.webUrl = "file://" + (out_ / "cdn").string() + "/";
        std::string error;
        // A failed assertion here leaves SetUp at once; GoogleTest then skips the test body but
        // still runs TearDown.
        ASSERT_TRUE(tamlo::pack::build(o, [](const std::string&) {}, error)) << error;
        LuaManager::setRegistration(&ScriptApi::registerAll);
        Loader::LuaLoader::obtain().setBeZip(true);
        engine::Application::setPackageDir((out_ / "package").string());
        if (!GetParam()) {
            // Server mode: bundles straight from the content server's folder.
            fs::create_directories(Utility::Util::DataPath());
            std::ofstream(fs::path(Utility::Util::DataPath()) / "app_config.txt")
                << R"({"debugLog": true, "abExtract": false, "webUrl": ")" << *o.webUrl << R"("})";
        }
        if (GetParam()) {
            // Extracted: the bundles already in the data folder, and the settings say so.
            fs::copy(out_ / "cdn" / "and", Utility::Util::DataPath(), fs::copy_options::recursive);
            auto info = Define::AppRunTimeInfo::Defaults();
            info.abExtract = true;
            // No content server of this test stands behind this URL, so the bundles have to come
            // from the data folder.
            std::ofstream(fs::path(Utility::Util::DataPath()) / "app_config.txt")
                << R"({"debugLog": true, "abExtract": true, "webUrl": "http://127.0.0.1:1/"})";
        }
        make("Root")->addComponent<Main>();
        engine::SceneObject* canvas = make("StartViewCanvas");
        make("_AppLoadingSlider", canvas);
        make("_AppLoadingText", canvas);
    }
    void TearDown() override {
        engine::Engine::reset();
        Loader::LuaLoader::Dispose();
        ResourcesFixture::TearDown();
    }
    // Asks only the first bundle in the manifest that starts with the prefix, so the prefix must
    // be long enough to single one out: "lua/lua_maingame_resource_cn_config" would fit all three
    // late groups. No loader, no manifest or no match also gives false, which is why each
    // EXPECT_FALSE on a late group is paired with a later EXPECT_TRUE.
    bool open(const std::string& keyPrefix) {
        auto* l = bundleLoader();
        if (!l) return false;
        for (const std::string& name : AssetBundleLoader_names())
            if (name.rfind(keyPrefix, 0) == 0) return l->isOpen(name);
        return false;
    }
    static std::vector<std::string> AssetBundleLoader_names() {
        auto& m = Loader::AssetBundleLoader::mAssetBundleManifest;
        return m ? m->getAllAssetBundles() : std::vector<std::string>{};
    }
    fs::path out_;
};

TEST_P(SampleContentTest, EntryFromBundlesThenLateGroupsOnStatesSixToEight) {
    ASSERT_TRUE(stepUntil([] {
        GameManager* gm = GameManager::instance();
        return gm && gm->phase() == GameManager::Phase::LuaRunning;
    }, 120));
    EXPECT_EQ(Define::AppConst::AbExtract(), GetParam());
    EXPECT_GE(countOf("sample game started"), 1);
    EXPECT_FALSE(fs::exists(fs::path(engine::Application::dataPath()) / "LuaScripts"));
    EXPECT_EQ(countOf("late scripts of state"), 0);

    const struct {
        int state;
        const char* bundle;
    } groups[] = {{6, "lua/lua_maingame_resource_cn_config_items"},
                  {7, "lua/lua_maingame_resource_cn_config1"},
                  {8, "lua/lua_maingame_resource_cn_config2"}};
    for (const auto& g : groups) {
        // Gives a group that loads too early some frames to show itself before the check.
        stepFrames(10);
        EXPECT_FALSE(open(g.bundle)) << g.bundle << " before state " << g.state;
        const std::string line = "late scripts of state " + std::to_string(g.state) + " are in";
        Utility::Util::OnGameState(g.state);
        ASSERT_TRUE(stepUntil([&] { return countOf(line) == 1; })) << line;
        EXPECT_TRUE(open(g.bundle)) << g.bundle;
    }
    EXPECT_TRUE(open("lua/lua_maingame_module_escort"));
    EXPECT_EQ(Loader::AssetBundleLoader::luaInitedStep, 5);
    // The sample's game objects come out of the same bundles.
    engine::SceneObject* hero = nullptr;
    // The object arrives through the callback, so frames are stepped until hero is set.
    ResourceManager::instance()->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { hero = go; });
    ASSERT_TRUE(stepUntil([&] { return hero != nullptr; }));
    EXPECT_EQ(hero->tag(), "Player");
}

INSTANTIATE_TEST_SUITE_P(Modes, SampleContentTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Extracted" : "Server"; });

}  // namespace
