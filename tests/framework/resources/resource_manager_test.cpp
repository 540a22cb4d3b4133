// The resource manager on bundle files: one counted copy per caller, pooled copies handed out
// again, releases, wrong kinds, clean-up by scene, and UI packages registered from their bundles.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/text/emoji_parser.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"
#include "platform/engine/scene_object.h"
#include "resources_fixture.h"

using namespace TamloFramework;
using Manager::ResourceManager;

namespace {

class ResourceManagerTest : public tamlo::test::ResourcesFixture {
protected:
    void SetUp() override {
        ResourcesFixture::SetUp();
        useMode(true);
        addLuaBundle("lua/lua_maingame_base", {{"maingame/base/main.lua", "return 1"}});
        hero = addBundle("resroot/ui/hero", {{"assets/resroot/ui/hero/hero.template.json", "Hero", engine::AssetType::Template, tamlo::test::kTemplateJson},
                                             {"assets/resroot/ui/hero/intro.txt", "Intro", engine::AssetType::TextAsset, "intro"}});
        addBundle("resroot/material/common", {{"assets/resroot/material/common/glow.mat.json", "Glow", engine::AssetType::Material, tamlo::test::kMaterialJson}});
        addBundle("resroot/scene/town", {{"assets/resroot/scene/town/town.scene.json", "Town", engine::AssetType::Scene,
                                          R"({"roots": [{"name": "TownRoot"}]})"}});
        // Lists the bundles added so far, so it comes after the last addBundle and before the
        // manager starts, which reads it at waking.
        writeManifest();
        rm = startManager();
        // Waiting on either outcome lets a failed start end the wait early, and the next assertion
        // then prints its load error.
        ASSERT_TRUE(stepUntil([&] { return rm->inited || rm->startFailed(); }));
        ASSERT_TRUE(rm->inited) << rm->lastLoadError();
        // Records are kept under the bundle's hashed file name, a # and the asset name, not under
        // the path UI/Hero that callers pass.
        key = hero + "#Hero";
    }

    // Requests Hero `n` times in one frame and steps until every callback ran.
    std::vector<engine::SceneObject*> heroes(int n) {
        std::vector<engine::SceneObject*> got;
        // With Hero pooled or cached the callbacks run inside InstTemplate; got is then full
        // before the first step, and stepUntil returns without advancing a frame.
        for (int i = 0; i < n; ++i) rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { got.push_back(go); });
        EXPECT_TRUE(stepUntil([&] { return static_cast<int>(got.size()) == n; }));
        return got;
    }
    // A missing record reads as 0 here, so recordCount is what shows that a record has ended.
    int refCount() const {
        const Resource::SResource* r = rm->record(key);
        return r ? r->refCount : 0;
    }

    ResourceManager* rm = nullptr;
    std::string hero, key;
};

TEST_F(ResourceManagerTest, TwoRequestsInOneFrameAreBothServedInOneFrameWithOwnCopies) {
    std::vector<std::pair<engine::SceneObject*, uint64_t>> got;
    for (int i = 0; i < 2; ++i)
        rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { got.emplace_back(go, engine::Time::frameCount()); });
    ASSERT_TRUE(stepUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0].second, got[1].second);
    EXPECT_NE(got[0].first, got[1].first);
    EXPECT_EQ(got[0].first->name(), "Hero");
    EXPECT_EQ(rm->recordCount(), 1u);
    EXPECT_EQ(refCount(), 2);
    EXPECT_EQ(rm->record(key)->ToString(), "Hero refCount : 2");
}

TEST_F(ResourceManagerTest, ALaterRequestFromTheLoaderCacheCountsUnderTheSameKey) {
    auto first = heroes(1);
    // Served at once from the loader's cache: the same resolved key, not the caller's path.
    engine::SceneObject* second = nullptr;
    rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { second = go; });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rm->recordCount(), 1u);
    EXPECT_EQ(refCount(), 2);
    // Releasing both ends the record and unloads the bundle once no copy is left.
    rm->ObjDestroy(first[0], true);
    // With true the copy is not pooled and the count falls at once: 2 to 1 leaves the bundle open,
    // 1 to 0 removes the record and closes the bundle.
    EXPECT_TRUE(bundleLoader()->isOpen(hero));
    rm->ObjDestroy(second, true);
    EXPECT_EQ(rm->recordCount(), 0u);
    EXPECT_FALSE(bundleLoader()->isOpen(hero));
}

TEST_F(ResourceManagerTest, AReleasedCopyComesBackFromItsPoolInsideTheCall) {
    engine::SceneObject* copy = heroes(1)[0];
    // With false a copy of a pooled kind is kept: it is switched off and moved under the pool's
    // root object.
    rm->ObjDestroy(copy, false);
    EXPECT_FALSE(copy->activeSelf());
    EXPECT_EQ(copy->transform()->parent()->sceneObject()->name(), "Scene_Object_Pool_Root");
    // Released twice: nothing changes the second time.
    rm->ObjDestroy(copy, false);
    EXPECT_EQ(refCount(), 1);
    EXPECT_EQ(Pool::PoolManager::instance()->findAssetPool("Hero", Pool::EPoolType::GameObj)->size(), 1u);
    // Destruction shows at the end of a frame, so the copy is given one before it is checked.
    step();
    EXPECT_FALSE(copy->isDestroyed());

    engine::SceneObject* again = nullptr;
    rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { again = go; });
    // The pool is asked before a new copy is made. The count stays 1, since the copy was still
    // counted while it waited there.
    EXPECT_EQ(again, copy);
    EXPECT_TRUE(copy->activeSelf());
    EXPECT_EQ(refCount(), 1);
}

TEST_F(ResourceManagerTest, SixCopiesReleasedFivePooledTheSixthDestroyedAndUncounted) {
    auto copies = heroes(6);
    ASSERT_EQ(refCount(), 6);
    // Taken before the release: a raw pointer to the sixth copy could not be looked at once the
    // copy is freed, while these references then read as empty.
    engine::ObjectRef<engine::SceneObject> sixth(copies[5]), fifth(copies[4]);
    for (engine::SceneObject* c : copies) rm->ObjDestroy(c, false);
    // The GameObj preset holds five. The first five releases fill the pool; the sixth finds it
    // full, so the copy is destroyed and its count goes from 6 to 5.
    EXPECT_EQ(Pool::PoolManager::instance()->findAssetPool("Hero", Pool::EPoolType::GameObj)->size(), 5u);
    EXPECT_EQ(refCount(), 5);
    EXPECT_EQ(rm->liveCopyCount(), 5u);
    step();
    EXPECT_FALSE(sixth) << "the pool was full: destroyed";
    EXPECT_TRUE(fifth);
}

TEST_F(ResourceManagerTest, CopiesOfUnpooledKindsDropTheirCountOnRelease) {
    std::shared_ptr<engine::TextAsset> text;
    rm->InstBytes("UI/Hero", "Intro", [&](const std::shared_ptr<engine::TextAsset>& t) { text = t; });
    ASSERT_TRUE(stepUntil([&] { return text != nullptr; }));
    EXPECT_EQ(text->text(), "intro");
    ASSERT_NE(rm->record(hero + "#Intro"), nullptr);
    // Text assets have no pool, so even with false the copy is given up: the count goes from 1 to
    // 0, the record ends and the bundle closes.
    rm->ObjDestroy(text.get(), false);
    EXPECT_EQ(rm->record(hero + "#Intro"), nullptr);
    EXPECT_FALSE(bundleLoader()->isOpen(hero));
}

TEST_F(ResourceManagerTest, ACopyDestroyedWhilePooledIsSkippedAndItsCountDropped) {
    auto copies = heroes(2);
    rm->ObjDestroy(copies[0], false);
    rm->ObjDestroy(copies[1], false);
    // Gone without the manager (a script, or its parent destroyed).
    eng().destroyImmediate(copies[0]);
    engine::SceneObject* again = nullptr;
    rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { again = go; });
    // The dead copy is passed over and the next one in the pool is used. Both were still counted
    // while pooled, so dropping the dead one takes the count from 2 to 1.
    EXPECT_EQ(again, copies[1]);
    EXPECT_EQ(refCount(), 1);
    EXPECT_EQ(rm->liveCopyCount(), 1u);
}

TEST_F(ResourceManagerTest, AnAssetOfAnotherKindIsLoggedAndNotHandedOver) {
    int calls = 0;
    // Hero is a template, so asking for a material costs a log line, with no callback and no
    // record.
    rm->InstMaterial("UI/Hero", "Hero", [&](const std::shared_ptr<engine::Material>&) { ++calls; });
    stepFrames(5);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(countOf("Hero is not of the kind its caller asked for"), 1);
    EXPECT_EQ(rm->recordCount(), 0u);

    std::shared_ptr<engine::Material> mat;
    rm->InstMaterial("Material/Common", "Glow", [&](const std::shared_ptr<engine::Material>& m) { mat = m; });
    ASSERT_TRUE(stepUntil([&] { return mat != nullptr; }));
    EXPECT_EQ(mat->shaderName(), "Sprites/Default");
    EXPECT_EQ(bundleLoader()->cached("Glow")->instanceId() == mat->instanceId(), false) << "a copy, not the loaded one";
}

TEST_F(ResourceManagerTest, ACallbackThatThrowsCostsTheOthersNothing) {
    int served = 0;
    // The exception is caught per callback: its text is logged once and the second request of the
    // same frame is still served.
    rm->InstTemplate("UI/Hero", "Hero", [](engine::SceneObject*) { throw std::runtime_error("caller broke"); });
    rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject*) { ++served; });
    ASSERT_TRUE(stepUntil([&] { return served == 1; }));
    EXPECT_EQ(countOf("caller broke"), 1);
}

TEST_F(ResourceManagerTest, UnloadBySceneLeavesNoCountedAsset) {
    bool entered = false, exited = false;
    rm->EnterScene("Scene/Town", [&] { entered = true; });
    ASSERT_TRUE(stepUntil([&] { return entered; }));
    EXPECT_NE(eng().find("TownRoot"), nullptr);
    // Released copies stay counted in the pool, so Hero keeps its record and, with Glow, makes the
    // two expected below.
    for (engine::SceneObject* c : heroes(3)) rm->ObjDestroy(c, false);
    std::shared_ptr<engine::Material> mat;
    rm->InstMaterial("Material/Common", "Glow", [&](const std::shared_ptr<engine::Material>& m) { mat = m; });
    ASSERT_TRUE(stepUntil([&] { return mat != nullptr; }));
    rm->ObjDestroy(mat.get(), false);
    EXPECT_EQ(rm->recordCount(), 2u);

    // Leaving the scene must empty the pools and take the pooled copies off the counts; no test
    // code releases them again.
    rm->ExitScene("Scene/Town", [&] { exited = true; });
    ASSERT_TRUE(stepUntil([&] { return exited; }));
    // One more frame before looking: destroyed scene objects may still be found until then.
    step();
    EXPECT_EQ(eng().find("TownRoot"), nullptr);
    EXPECT_EQ(rm->recordCount(), 0u);
    EXPECT_EQ(rm->liveCopyCount(), 0u);
    rm->LogContents();
    EXPECT_EQ(countOf("ResourceManager: 0 counted assets, 0 live copies"), 1);
}

TEST_F(ResourceManagerTest, FontIsTheLoadedOneAndUncounted) {
    std::shared_ptr<engine::Font> a, b;
    std::ifstream ttf(std::filesystem::path(TAMLO_SOURCE_DIR) / "content/sample/res/Font/FZY4JW/FZY4JW.ttf", std::ios::binary);
    addBundle("resroot/font/f", {{"assets/resroot/font/f/f.ttf", "F", engine::AssetType::Font,
                                  std::string((std::istreambuf_iterator<char>(ttf)), {})}});
    writeManifest();
    // The manifest was read at waking: load the bundle by its plain name.
    rm->InstFont("Font/F_" + manifest_->getAssetBundleHash(manifest_->getAllAssetBundles().back()).toString(), "F",
                 [&](const std::shared_ptr<engine::Font>& f) { a = f; });
    // back() is the font bundle because it was added last; its hash completes the file name, which
    // the running loader has no manifest entry for.
    rm->InstFont("Font/F_" + manifest_->getAssetBundleHash(manifest_->getAllAssetBundles().back()).toString(), "F",
                 [&](const std::shared_ptr<engine::Font>& f) { b = f; });
    ASSERT_TRUE(stepUntil([&] { return a && b; }));
    // Both callers get the same object. Unlike a material, a font is not copied and makes no
    // record.
    EXPECT_EQ(a, b);
    EXPECT_EQ(rm->recordCount(), 0u);
}

TEST_F(ResourceManagerTest, SettingsTables) {
    rm->AddTemplateComAbPaths("UI/Common");
    rm->AddExcludeCleanByScenes("ui/");
    rm->AddExcludeCleanByScenes("ui/");
    // A repeated entry is accepted, and matching ignores case: ui/ covers UI/Main.
    EXPECT_TRUE(rm->IsExcludeCleanByScenes("UI/Main"));
    EXPECT_FALSE(rm->IsExcludeCleanByScenes("Scene/Town"));
    // Inited already: a callback handed in now runs at once.
    int calls = 0;
    rm->InitedCallback([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    // The earlier callback was used up when it ran, so a second report that the loader is ready
    // does not run it again.
    rm->OnLoaderInited();
    EXPECT_EQ(calls, 1);
}

// The sample's emoji package: its descriptor and one of its pictures, as the packer lays them out.
class UIPackageLoadTest : public tamlo::test::ResourcesFixture {
protected:
    void SetUp() override {
        ResourcesFixture::SetUp();
        useMode(true);
        addLuaBundle("lua/lua_maingame_base", {{"maingame/base/main.lua", "return 1"}});
        const std::filesystem::path chat = std::filesystem::path(TAMLO_SOURCE_DIR) / "content/sample/res/UI/Chat";
        // The descriptor lists gone without its picture being in the bundle; the package is still
        // registered.
        addBundle("resroot/ui/chat", {{"assets/resroot/ui/chat/package.json", "package", engine::AssetType::TextAsset,
                                       R"({"id": "cht0", "name": "Chat", "items": [
                                           {"id": "e1", "name": "smile", "type": "image", "file": "smile",
                                            "width": 24, "height": 24},
                                           {"id": "e9", "name": "gone", "type": "image", "file": "gone"}]})"},
                                      {"assets/resroot/ui/chat/smile.png", "smile", engine::AssetType::Texture,
                                       read(chat / "smile.png")}});
        // A bundle that opens but holds no asset named package, used for the failing case.
        addBundle("resroot/ui/hero", {{"assets/resroot/ui/hero/intro.txt", "Intro", engine::AssetType::TextAsset, "intro"}});
        writeManifest();
        rm = startManager();
        ASSERT_TRUE(stepUntil([&] { return rm->inited || rm->startFailed(); }));
        ASSERT_TRUE(rm->inited) << rm->lastLoadError();
    }
    void TearDown() override {
        // Objects go before the packages whose pictures they may show, and the bundles are
        // unloaded last, in the base teardown.
        ui::UITree::instance().reset();
        ui::UIPackage::removeAllPackages();
        EmojiParser::Dispose();
        ResourcesFixture::TearDown();
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    struct Result {
        bool called = false;
        ui::UIPackage* package = nullptr;
        std::string error;
    };
    Result load(const std::string& path) {
        // Held by the callback as well as by this function, so a call that comes after stepUntil
        // has given up still has a place to write.
        auto r = std::make_shared<Result>();
        rm->InstUIPackage(path, [r](ui::UIPackage* p, const std::string& e) { *r = {true, p, e}; });
        EXPECT_TRUE(stepUntil([&] { return r->called; }));
        return *r;
    }
    ResourceManager* rm = nullptr;
};

TEST_F(UIPackageLoadTest, TheBundlesPackageIsRegisteredAndItsEmojiShowAsPictures) {
    Result r = load("UI/Chat");
    ASSERT_NE(r.package, nullptr) << r.error;
    EXPECT_EQ(r.package->name(), "Chat");
    const std::string url = ui::UIPackage::getItemURL(EmojiParser::EmojiUIPackageName, "smile");
    ASSERT_EQ(url, "ui://cht0e1");
    // The pictures are read from the bundle at once; they stay when a scene change closes it.
    const std::string bundle = bundleLoader()->ResRootDependPath("UI/Chat");
    // An empty asset name means the bundle itself. The package holds its own textures, so the
    // picture is still there after the bundle is closed.
    rm->UnLoad(bundle, "", false);
    rm->UnloadUnused();
    EXPECT_FALSE(bundleLoader()->isOpen(bundle));
    auto picture = ui::UIPackage::textureOfURL(url);
    ASSERT_TRUE(picture && picture->nativeTexture());
    EXPECT_EQ(picture->width(), 24);

    // A chat line with the emoji tag: the rich text holds the package's picture, not the tag.
    EmojiParser::inst()->AddTag("smile");
    auto* line = ui::UIObject::create<ui::UIRichTextField>();
    // The tag is registered by bare name and written as [:smile]. It leaves one image element
    // whose source is the item's address, and the plain text keeps the space before it.
    EmojiParser::inst()->SetEmojiesRichText(line, "ann: hi [:smile]");
    std::vector<std::string> images, texts;
    for (const ui::RichElement& e : line->elements()) {
        if (e.kind == ui::RichElement::Kind::Image) images.push_back(e.src);
        if (e.kind == ui::RichElement::Kind::Text) texts.push_back(e.text);
    }
    EXPECT_EQ(images, std::vector<std::string>{url});
    EXPECT_EQ(ui::plainText(line->elements()), "ann: hi ");
    // The field was not put into the UI tree by this test, so it is disposed of here.
    line->dispose();
}

TEST_F(UIPackageLoadTest, AnOpenBundleAnswersAtOnceAndFailuresSayWhy) {
    ASSERT_NE(load("UI/Chat").package, nullptr);
    bool now = false;
    rm->InstUIPackage("UI/Chat", [&](ui::UIPackage* p, const std::string&) { now = p != nullptr; });
    EXPECT_TRUE(now) << "the bundle is open: no frame to wait";

    // The two failures differ: Hero's bundle opens but has no descriptor, while Missing cannot be
    // opened. Both still run the callback, with a null package and the reason.
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"UI/Hero", "UI/Hero: UI package bundle has no descriptor package"},
        {"UI/Missing", "UI package bundle UI/Missing could not be opened"},
    };
    for (const auto& c : cases) {
        Result r = load(c.path);
        EXPECT_EQ(r.package, nullptr) << c.path;
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_NE(ui::UIPackage::getByName("Chat"), nullptr) << "a failed load leaves the others";
}

}  // namespace
