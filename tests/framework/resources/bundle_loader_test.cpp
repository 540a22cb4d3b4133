// The asset bundle loader on bundle files: names and locations, the manifest and the Lua groups,
// dependency counts, and damaged or missing content.
#include <gtest/gtest.h>

#include "framework/core/version.h"
#include "resources_fixture.h"

using namespace TamloFramework;
using Loader::AssetBundleLoader;
using tamlo::test::AssetSpec;

namespace {

// Writes small asset and Lua bundles plus a manifest, starts the resource manager on them and
// checks what the loader opens, counts, logs and reports to scripts. Tests pick a mode first, add
// bundles, write the manifest and then start the manager; damage is applied between the last two
// steps. Loading advances as frames are stepped, so most results are awaited with stepUntil. The
// flag given to useMode chooses between the extracted data folder and server mode, where files are
// fetched by URL with a version query.
class BundleLoaderTest : public tamlo::test::ResourcesFixture {
protected:
    std::string addText(const std::string& key, const std::string& name, std::vector<std::string> deps = {}) {
        std::string lower = name;
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return addBundle(key, {{"assets/" + key + "/" + lower + ".txt", name, engine::AssetType::TextAsset, "text of " + name}},
                         std::move(deps));
    }
    std::string addScripts(const std::string& key) {
        // Drops the eight characters of "lua/lua_", so "lua/lua_maingame_base" holds
        // "maingame_base/x.lua". Keys must start with that prefix.
        return addLuaBundle(key, {{key.substr(8) + "/x.lua", "return 1"}});
    }
};

TEST_F(BundleLoaderTest, PathRuleAndLocationsInBothModes) {
    useMode(true);
    const std::string ui = addText("resroot/ui/main", "Hello");
    addScripts("lua/lua_maingame_base");
    // Before the manifest is in, no hash is known.
    AssetBundleLoader before;
    // Without a manifest the rule just lower-cases the path and adds ".ab".
    EXPECT_EQ(before.ResRootDependPath("UI/Main"), "resroot/ui/main.ab");
    writeManifest();
    startManager();
    AssetBundleLoader* l = bundleLoader();
    ASSERT_NE(l, nullptr);
    ASSERT_NE(AssetBundleLoader::mAssetBundleManifest, nullptr);
    struct Case {
        std::string path, name;
    } cases[] = {
        {"UI/Main", ui},
        {"UI/Other", "resroot/ui/other.ab"},
        {"lua/Lua_MainGame_Base", "lua/Lua_MainGame_Base"},  // unchanged, not even lower-cased
    };
    for (const Case& c : cases) EXPECT_EQ(l->ResRootDependPath(c.path), c.name) << c.path;

    EXPECT_EQ(AssetBundleLoader::version, 1000000001);
    EXPECT_EQ(AssetBundleLoader::ABFilePath("StreamingAssets", true), Utility::Util::DataPath() + "StreamingAssets");
    useMode(false);
    EXPECT_EQ(AssetBundleLoader::ABFilePath(ui, true), "file://" + content_.string() + "/and/" + ui + "?v=1000000001");
}

TEST_F(BundleLoaderTest, ServerModeFetchesWithTheVersionQuery) {
    struct Case {
        std::optional<Define::Version> remote;
        int32_t version;
    } cases[] = {{std::nullopt, 1000000001}, {Define::Version{1, 2, 3, 4}, 1020300004}};
    for (const Case& c : cases) {
        CoreHooks::remoteVersion = [&] { return c.remote; };
        useMode(false);  // nothing written: the manifest fetch fails and says where it looked
        auto* rm = startManager();
        EXPECT_EQ(AssetBundleLoader::version, c.version);
        stepFrames(3);
        // The version is part of the expected address, so each round matches its own log line and
        // not the one from the round before.
        const std::string where = "加载失败，地址:file://" + content_.string() + "/and/StreamingAssets?v=" + std::to_string(c.version) + " *** ";
        EXPECT_EQ(countOf(where), 1) << where;
        EXPECT_TRUE(rm->startFailed());
        // Removes this manager at once so the next round starts its own.
        eng().destroyImmediate(rm->sceneObject());
    }
    // Extracted mode: the data folder, no query.
    useMode(true);
    startManager();
    EXPECT_EQ(countOf("加载失败，地址:" + Utility::Util::DataPath() + "StreamingAssets *** ab == null"), 1);
}

TEST_F(BundleLoaderTest, LuaBundlesAreSortedIntoTheFirstAndTheLateGroups) {
    useMode(true);
    recordScriptCalls();
    const std::string c6 = addScripts("lua/lua_maingame_resource_cn_config_items");
    const std::string c7 = addScripts("lua/lua_maingame_resource_cn_config1");
    const std::string c8 = addScripts("lua/lua_maingame_resource_cn_config2");
    const std::string escort = addScripts("lua/lua_maingame_module_escort");
    // Despite the name it shares with the late config bundles, config3 belongs to the first group.
    addScripts("lua/lua_maingame_resource_cn_config3");
    addScripts("lua/lua_maingame_base");
    writeManifest();
    auto* rm = startManager();
    AssetBundleLoader* l = bundleLoader();
    EXPECT_EQ(l->lateList(6), std::vector<std::string>{c6});
    EXPECT_EQ(l->lateList(7), std::vector<std::string>{c7});
    EXPECT_EQ(l->lateList(8), (std::vector<std::string>{c8, escort}));
    EXPECT_EQ(AssetBundleLoader::luaABCountTotal, 2);  // config3 and base load first
    // The step starts at 1 and rises by one for the first group and for each late group: 3 after
    // group 6, then 5 after 7 and 8.
    EXPECT_EQ(AssetBundleLoader::luaInitedStep, 1);
    // A late group asked for before the first group is in waits for it.
    rm->InitLuaBundleLate(6);
    ASSERT_TRUE(stepUntil([&] { return rm->inited; }));
    EXPECT_TRUE(lua::FileReader::instance().searchBundles().count("lua_maingame_resource_cn_config3"));
    // The first group being in does not mean the waiting group has loaded; its bundle opens in
    // later frames.
    EXPECT_FALSE(l->isOpen(c6));
    ASSERT_TRUE(stepUntil([&] { return !scriptCalls.empty(); }));
    EXPECT_TRUE(l->isOpen(c6));
    EXPECT_FALSE(l->isOpen(c7));
    EXPECT_EQ(scriptCalls, std::vector<std::string>{"MainGameMng.OnGameState6"});
    EXPECT_EQ(AssetBundleLoader::luaInitedStep, 3);
    // A loaded group's list is emptied, and that is what lets a repeated request be answered
    // without loading again.
    EXPECT_TRUE(l->lateList(6).empty());

    // 8 asked for while 7 loads: it waits, then both report in order.
    rm->InitLuaBundleLate(7);
    rm->InitLuaBundleLate(8);
    ASSERT_TRUE(stepUntil([&] { return scriptCalls.size() == 3; }));
    EXPECT_EQ(scriptCalls, (std::vector<std::string>{"MainGameMng.OnGameState6", "MainGameMng.OnGameState7",
                                                     "MainGameMng.OnGameState8"}));
    EXPECT_TRUE(l->isOpen(c8) && l->isOpen(escort));
    EXPECT_EQ(AssetBundleLoader::luaInitedStep, 5);
    // A group already loaded (empty list) answers at once; other states do nothing.
    rm->InitLuaBundleLate(6);
    rm->InitLuaBundleLate(9);
    EXPECT_EQ(scriptCalls.back(), "MainGameMng.OnGameState6");
    // The repeated 6 added the fourth call and 9 added none.
    EXPECT_EQ(scriptCalls.size(), 4u);
}

TEST_F(BundleLoaderTest, AnEmptyLateGroupStillAdvances) {
    useMode(true);
    recordScriptCalls();
    addScripts("lua/lua_maingame_base");
    const std::string c7 = addScripts("lua/lua_maingame_resource_cn_config1");
    writeManifest();
    auto* rm = startManager();
    ASSERT_TRUE(stepUntil([&] { return rm->inited; }));
    rm->InitLuaBundleLate(6);  // no state-6 bundles
    // Checked without stepping: with nothing to load, the script is told within the call itself.
    EXPECT_EQ(scriptCalls, std::vector<std::string>{"MainGameMng.OnGameState6"});
    // The step still goes from 2 to 3, so group 7 below can reach 4 as usual.
    EXPECT_EQ(AssetBundleLoader::luaInitedStep, 3);
    rm->InitLuaBundleLate(7);
    ASSERT_TRUE(stepUntil([&] { return scriptCalls.size() == 2; }));
    EXPECT_EQ(scriptCalls.back(), "MainGameMng.OnGameState7");
    EXPECT_EQ(AssetBundleLoader::luaInitedStep, 4);
}

TEST_F(BundleLoaderTest, UnloadLowersDependencyCountsAndKeepsObjectsWhileOthersCount) {
    useMode(true);
    addScripts("lua/lua_maingame_base");
    const std::string d1 = addText("resroot/atlas/a", "A");
    const std::string d2 = addText("resroot/atlas/b", "B");
    const std::string x = addText("resroot/ui/x", "X", {d1, d2});
    // X uses both atlases and Y only the first, so d1 counts 2 and d2 counts 1 once both are open.
    const std::string y = addText("resroot/ui/y", "Y", {d1});
    writeManifest();
    startManager();
    AssetBundleLoader* l = bundleLoader();
    std::shared_ptr<engine::Asset> xAsset;
    l->Load("UI/X", "X", [&](auto&, auto&, const std::shared_ptr<engine::Asset>& a) { xAsset = a; }, true);
    l->Load("UI/Y", "Y", {}, true);
    // Y was requested without a callback, so its arrival is seen through isOpen.
    ASSERT_TRUE(stepUntil([&] { return xAsset && l->isOpen(y); }));
    EXPECT_EQ(l->dependCount(d1), 2);
    EXPECT_EQ(l->dependCount(d2), 1);

    l->Unload("UI/X", "X", true);  // not a bundle name: no bundle by that key, nothing unloaded
    EXPECT_TRUE(l->isOpen(x));
    l->Unload(x, "X", true);
    // Unloading X takes one from each of its dependencies. d1 falls to 1 and stays open for Y,
    // while d2 reaches 0 and closes.
    EXPECT_EQ(l->dependCount(d1), 1);
    EXPECT_EQ(l->dependCount(d2), 0);
    EXPECT_TRUE(l->isOpen(d1));
    EXPECT_FALSE(l->isOpen(d2));
    EXPECT_FALSE(l->isOpen(x));
    // The first dependency still counts (sum 1): the bundle went keeping its objects.
    EXPECT_FALSE(xAsset->isDestroyed());
    // The object survives, but the loader no longer hands it out from its cache.
    EXPECT_EQ(l->cached("X"), nullptr);

    // Excluded bundles stay open with their entry.
    Manager::ResourceManager::instance()->AddExcludeCleanByScenes("ui/y");
    l->Unload(y, "Y", true);
    EXPECT_TRUE(l->isOpen(y));
}

TEST_F(BundleLoaderTest, NamedRequestsOfOneBundleInFlightAreBothServed) {
    useMode(false);
    addScripts("lua/lua_maingame_base");
    addBundle("resroot/ui/two", {{"assets/resroot/ui/two/a.txt", "A", engine::AssetType::TextAsset, "a"},
                                 {"assets/resroot/ui/two/b.txt", "B", engine::AssetType::TextAsset, "b"}});
    writeManifest();
    startManager();
    ASSERT_TRUE(stepUntil([&] { return AssetBundleLoader::mAssetBundleManifest != nullptr; }));
    AssetBundleLoader* l = bundleLoader();
    std::vector<std::string> got;
    auto cb = [&](auto&, const std::string& n, const std::shared_ptr<engine::Asset>& a) {
        // A null asset isn't counted, so a failed request shows up as a timeout of the wait below.
        if (a) got.push_back(n);
    };
    l->Load("UI/Two", "A", cb, true);
    // No frame is stepped between the two requests, so the second one arrives while the first is
    // still pending. Both callbacks must run, in the order of the requests.
    l->Load("UI/Two", "B", cb, true);
    ASSERT_TRUE(stepUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::string>{"A", "B"}));
}

struct Damage {
    // Selects the damage in the test body and also becomes part of the test's name, so the
    // spelling has to match the comparisons there.
    const char* what;
    bool startFails;
    // A fragment of the expected log text, which has to appear at least once.
    const char* logged;
};

class DamagedContentTest : public BundleLoaderTest, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(DamagedContentTest, EndsInALoggedErrorNotAHang) {
    const auto& [damage, extracted] = GetParam();
    const std::string what = damage.what;
    useMode(extracted);
    const std::string dep = addText("resroot/atlas/a", "A");
    const std::string ui = addText("resroot/ui/x", "X", {dep});
    std::string lua;
    // Leaves the manifest without a Lua entry, which is a different failure from a listed bundle
    // whose file is gone.
    if (what != "no lua bundle") {
        lua = addScripts("lua/lua_maingame_base");
        addScripts("lua/lua_ui_login");
    }
    // Written before the damage is done, so the manifest still lists the files that are then
    // removed or overwritten.
    writeManifest();
    if (what == "truncated manifest") {
        std::ifstream in(content_ / "and" / "StreamingAssets", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        writeBoth("StreamingAssets", bytes.substr(0, bytes.size() / 2));
    } else if (what == "wrong manifest") {
        // A well-formed bundle, so the failure comes from looking up the manifest object and not
        // from reading the file.
        engine::BundleWriter w("StreamingAssets");
        engine::BundleEntry e;
        e.path = e.file = "assetbundlemanifest";
        e.name = "AssetBundleManifest";
        e.type = engine::AssetType::TextAsset;  // the right name, the wrong kind
        w.add(e, std::vector<uint8_t>{'{', '}'});
        std::string error;
        auto bytes = w.finish(error);
        writeBoth("StreamingAssets", std::string(bytes->begin(), bytes->end()));
    } else if (what == "missing lua bundle") {
        removeBoth(lua);
    } else if (what == "truncated lua bundle") {
        writeBoth(lua, "PK\x03\x04 not a whole archive");
    } else if (what == "missing dependency") {
        removeBoth(dep);
    }
    auto* rm = startManager();
    // Asked for once the manifest is in (before it, no bundle name carries its hash).
    stepUntil([&] { return AssetBundleLoader::mAssetBundleManifest || rm->startFailed(); }, 5);
    std::shared_ptr<engine::Asset> x;
    rm->loader()->Load("UI/X", "X", [&](auto&, auto&, const std::shared_ptr<engine::Asset>& a) { x = a; }, true);
    // Success and failure both end the wait, so a false result means the start hung.
    bool ended = stepUntil([&] { return rm->startFailed() || rm->inited; }, 30);
    stepFrames(5);
    EXPECT_TRUE(ended);
    EXPECT_EQ(rm->startFailed(), damage.startFails) << rm->lastLoadError();
    EXPECT_EQ(rm->inited, !damage.startFails);
    EXPECT_GE(countOf(damage.logged), 1) << damage.logged;
    if (what == "missing dependency") {
        // A lost dependency is logged but doesn't stop the start or the bundle that needed it.
        EXPECT_NE(x, nullptr) << "the dependant still loads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedContentTest,
    ::testing::Combine(::testing::Values(Damage{"truncated manifest", true, "加载失败，地址:"},
                                         Damage{"wrong manifest", true, "no AssetBundleManifest"},
                                         Damage{"missing lua bundle", true, "加载失败，地址:"},
                                         Damage{"truncated lua bundle", true, "加载失败，地址:"},
                                         Damage{"no lua bundle", true, "lists no Lua bundle of the first group"},
                                         Damage{"missing dependency", false, "LoadDependenABs加载失败"}),
                       ::testing::Bool()),
    [](const auto& info) {
        std::string n = std::get<0>(info.param).what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n + (std::get<1>(info.param) ? "_extracted" : "_server");
    });

TEST_F(BundleLoaderTest, WithoutRuntimeSettingsTheLoadFailsWithALoggedError) {
    Define::AppConst::ClearRuntimeInfo();
    auto* rm = startManager();
    stepFrames(3);
    // The missing settings have to end in the loader's own error path, not in an exception that
    // cuts the routine short.
    EXPECT_EQ(countOf("Routine ended by an exception"), 0);
    EXPECT_TRUE(rm->startFailed());
    EXPECT_GE(countOf("加载失败，地址:"), 1);
}

TEST_F(BundleLoaderTest, DuplicateShaderNamesKeepTheFirst) {
    useMode(true);
    addScripts("lua/lua_maingame_base");
    // Two assets at different paths share one shader name; their sources differ so the test can
    // tell which was kept.
    addBundle("resroot/shader", {{"assets/resroot/shader/a.shader", "Sprites/Default", engine::AssetType::Shader, "first"},
                                 {"assets/resroot/shader/b.shader", "Sprites/Default", engine::AssetType::Shader, "second"}});
    writeManifest();
    auto* rm = startManager();
    auto* shader = dynamic_cast<engine::Shader*>(rm->GetShader("Sprites/Default"));
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->source(), "first");
    // The duplicate is reported once, and an unknown name gives null.
    EXPECT_EQ(countOf("listed twice"), 1);
    EXPECT_EQ(rm->GetShader("Missing"), nullptr);
}

}  // namespace
