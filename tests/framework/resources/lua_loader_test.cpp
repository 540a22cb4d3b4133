// The Lua script loader: the naming rule, and bundles decoded whole on first use and closed.
#include <gtest/gtest.h>

#include "framework/resources/lua_loader.h"
#include "resources_fixture.h"

using namespace TamloFramework;
using Loader::LuaLoader;

namespace {

TEST(LuaLoaderNames, RequestToEntryAndBundle) {
    // Names are lower-cased and end in .lua.bytes, and the bundle is lua_ plus the folders joined
    // by underscores. Two folders differ: below message the rest is flattened into the entry, so
    // message/sub/protocol.lua is sub_protocol.lua.bytes in lua_message, and config/items becomes
    // config_items.lua.bytes in the plain lua bundle.
    struct Case {
        std::string requested, entry, bundle;
    } cases[] = {
        {"maingame/base/main.lua", "maingame/base/main.lua.bytes", "lua_maingame_base"},
        {"MainGame/Base/Main.lua", "maingame/base/main.lua.bytes", "lua_maingame_base"},
        {"ui/login/loginview", "ui/login/loginview.lua.bytes", "lua_ui_login"},
        {"message/protocol", "protocol.lua.bytes", "lua_message"},
        {"message/sub/protocol.lua", "sub_protocol.lua.bytes", "lua_message"},
        {"config/items", "config_items.lua.bytes", "lua"},
        {"rmiengine/net/stream.lua", "rmiengine/net/stream.lua.bytes", "lua_rmiengine_net"},
    };
    for (const Case& c : cases) {
        LuaLoader::Names n = LuaLoader::NamesOf(c.requested);
        EXPECT_EQ(n.entry, c.entry) << c.requested;
        EXPECT_EQ(n.bundle, c.bundle) << c.requested;
    }
}

class LuaLoaderTest : public tamlo::test::ResourcesFixture {
protected:
    // The loader goes first, while its bundles are still loaded; the base teardown then clears the
    // reader's bundle table and unloads them.
    void TearDown() override {
        LuaLoader::Dispose();
        ResourcesFixture::TearDown();
    }
};

TEST_F(LuaLoaderTest, ABundleIsDecodedWholeOnFirstUseAndClosed) {
    useMode(true);
    const std::string base = addLuaBundle("lua/lua_maingame_base", {{"maingame/base/main.lua", "print('main')"},
                                                                    {"maingame/base/util.lua", "return {}"}});
    addLuaBundle("lua/lua_message", {{"message/protocol.lua", "return 'p'"}});
    // Must follow the last addLuaBundle, since it writes the bundles listed so far, and precede
    // startManager, which loads from it.
    writeManifest();
    LuaLoader& reader = LuaLoader::obtain();
    auto* rm = startManager();
    ASSERT_TRUE(stepUntil([&] { return rm->inited; }));
    ASSERT_TRUE(bundleLoader()->isOpen(base));
    ASSERT_EQ(reader.searchBundles().size(), 2u);
    // A reference that does not keep the bundle alive: it may read empty after the close, hence
    // the two-part check below.
    engine::ObjectRef<engine::AssetBundle> ab = reader.searchBundles()["lua_maingame_base"];
    ASSERT_TRUE(ab);

    // One read decodes both scripts, so cachedCount is 2 although just Main was asked for. Util is
    // then answered from the decoded text, with its bundle already closed.
    EXPECT_EQ(reader.ReadFile("MainGame/Base/Main"), "print('main')");
    EXPECT_TRUE(!ab || ab->isClosed()) << "the bundle is closed once decoded";
    EXPECT_FALSE(reader.searchBundles().count("lua_maingame_base"));
    EXPECT_FALSE(bundleLoader()->isOpen(base));
    EXPECT_EQ(reader.cachedCount(), 2u);
    EXPECT_EQ(reader.ReadFile("MainGame/Base/Util"), "return {}");
    // Scripts of a message bundle lose the folder in their key.
    EXPECT_EQ(reader.ReadFile("message/protocol"), "return 'p'");

    // A script the consumed bundle did not hold: the bundle is gone.
    EXPECT_FALSE(reader.ReadFile("MainGame/Base/Missing"));
    EXPECT_EQ(countOf("LuaLoader , ReadFile ,,, maingame/base/missing.lua, lua_maingame_base, can't find ab ******"), 1);
}

}  // namespace
