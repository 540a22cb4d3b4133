/*
 * Packs small bundles in memory, opens them and checks what they give back: typed assets, template
 * copies, scene loads and the lifetime of loaded objects. The tests that need shared content first
 * call makeAtlasAndUi, which leaves two bundles open; the hero template and the town scene name
 * atlas assets by path, so the atlas must be open when they load. Open bundles, the scene loader
 * and the asset store are reached through static functions and outlive a single test, so the
 * fixture clears them in TearDown. The Ogg header tests work on a file from the test data
 * directory and partly bypass bundles.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bundle_test_util.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/ogg_vorbis_info.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/scene_loading.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/camera.h"
#include "support/engine_fixture.h"

using namespace engine;
using tamlo::test::bytesOf;

namespace {

// Sends the assets through BundleWriter and then the in-memory loader, so the tests read the same
// format that is written. The name is used twice, in the bundle's own index and as the name it is
// loaded under. The result can be null, so callers that use it assert it first.
std::shared_ptr<AssetBundle> makeBundle(const std::string& name,
                                        std::vector<std::pair<BundleEntry, std::vector<uint8_t>>> assets) {
    BundleWriter w(name);
    // The vector was taken by value, so the data can be moved out without touching the caller's
    // copy.
    for (auto& [e, data] : assets) w.add(e, std::move(data));
    std::string error;
    auto bytes = w.finish(error);
    EXPECT_TRUE(bytes) << error;
    return AssetBundle::loadFromMemory(std::move(*bytes), name);
}

// Fills an entry whose archive member has the same name as its asset path. The path is copied into
// e.path first and moved into e.file last; the other way round e.path would be taken from a
// moved-from string.
BundleEntry entry(std::string path, std::string name, AssetType type) {
    BundleEntry e;
    e.path = path;
    e.name = std::move(name);
    e.type = type;
    e.file = std::move(path);
    return e;
}

class AssetBundleTest : public tamlo::test::EngineFixture {
protected:
    // Bundles are unloaded with true so that their loaded assets are destroyed too, then the
    // loader and the store are emptied. A bundle left open could answer lookups by path in the
    // next test. The base fixture is torn down last.
    void TearDown() override {
        for (auto& b : AssetBundle::allLoaded()) b->unload(true);
        SceneLoader::reset();
        AssetStore::clear();
        EngineFixture::TearDown();
    }

    // An atlas bundle with a sprite and a material, and a UI bundle whose template uses them.
    void makeAtlasAndUi() {
        // The four rect numbers all differ, so a swapped field would fail the later comparison
        // with Rect(1, 2, 3, 4).
        BundleEntry star = entry("assets/resroot/atlas/star.png", "star", AssetType::Sprite);
        star.sprite.rect = std::array<float, 4>{1, 2, 3, 4};
        star.sprite.pivot = {0.5f, 0};
        star.sprite.pixelsPerUnit = 32;
        // The glow material points at bg.png by its full path inside the same bundle, which lets a
        // test check that the reference ends at the same Texture object that loadAsset returns.
        atlas = makeBundle("resroot/atlas", {
                                                {star, tamlo::test::makePng(8, 8)},
                                                {entry("assets/resroot/atlas/bg.png", "bg", AssetType::Texture),
                                                 tamlo::test::makePng(4, 2)},
                                                {entry("assets/resroot/atlas/glow.mat", "glow", AssetType::Material),
                                                 bytesOf(R"({"shader":"Sprites/Default","renderQueue":3000,
                                                   "properties":{"_Color":[1,0.5,0,1],"_Cutoff":0.25,
                                                   "_MainTex":{"asset":"assets/resroot/atlas/bg.png"}}})")},
                                            });
        // The sprite and the material named here are in the atlas bundle, so loading this template
        // has to resolve paths across bundles. The child's renderer has no fields and its object
        // is inactive, which covers the defaults and the active flag.
        const std::string hero = R"({"name":"Hero","tag":"Player","layer":3,
            "transform":{"position":[1,2,3],"scale":[2,2,2]},
            "components":[{"type":"SpriteRenderer","fields":{"sprite":{"asset":"assets/resroot/atlas/star.png"},
                           "material":{"asset":"assets/resroot/atlas/glow.mat"},"sortingOrder":5,"color":[1,0,0,1]}}],
            "children":[{"name":"Shadow","active":false,"transform":{"position":[0,-1,0]},
                         "components":[{"type":"SpriteRenderer"}]}]})";
        ui = makeBundle("resroot/ui/hero", {
                                               {entry("assets/resroot/ui/hero/hero.template.json", "Hero", AssetType::Template),
                                                bytesOf(hero)},
                                               {entry("assets/resroot/ui/hero/intro.txt", "intro", AssetType::TextAsset),
                                                bytesOf("你好")},
                                               {entry("assets/resroot/ui/hero/click.wav", "click", AssetType::AudioClip),
                                                tamlo::test::makeWav(2, 22050, 11025)},
                                           });
        // ASSERT_TRUE needs a function that returns void, so the bundles are handed to the tests
        // through members.
        ASSERT_TRUE(atlas);
        ASSERT_TRUE(ui);
    }

    // Released with the fixture object, after TearDown has already closed the bundles.
    std::shared_ptr<AssetBundle> atlas, ui;
};

// Covers lookup and type checks for one asset of each kind in the two bundles. A failed lookup and
// a type mismatch both come back as a null pointer.
TEST_F(AssetBundleTest, LoadsByPathOrShortNameAndRefusesTheWrongType) {
    makeAtlasAndUi();
    // The names come back in the order they were added, not sorted: click.wav is last although it
    // would sort before hero and intro.
    EXPECT_EQ(ui->getAllAssetNames(),
              (std::vector<std::string>{"assets/resroot/ui/hero/hero.template.json", "assets/resroot/ui/hero/intro.txt",
                                        "assets/resroot/ui/hero/click.wav"}));
    // Lookup ignores case for the short name as well as for the path; the entries themselves are
    // stored in lower case.
    auto byName = ui->loadAsset<TextAsset>("INTRO");
    auto byPath = ui->loadAsset<TextAsset>("Assets/ResRoot/UI/Hero/intro.txt");
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName, byPath);  // one object per asset while the bundle is open
    EXPECT_EQ(byName->text(), "你好");
    EXPECT_EQ(byName->name(), "intro");
    EXPECT_FALSE(ui->loadAsset<Texture>("intro"));
    EXPECT_FALSE(ui->loadAsset<TextAsset>("missing"));
    EXPECT_TRUE(ui->loadAsset("intro"));  // untyped

    auto clip = ui->loadAsset<AudioClip>("click");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels(), 2);
    EXPECT_EQ(clip->frequency(), 22050);
    // 11025 sample frames at 22050 per second last 0.5 seconds.
    EXPECT_FLOAT_EQ(clip->length(), 0.5f);

    auto star = atlas->loadAsset<Sprite>("star");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->rect(), Rect(1, 2, 3, 4));
    EXPECT_FLOAT_EQ(star->pixelsPerUnit(), 32);
    ASSERT_TRUE(star->texture());
    EXPECT_EQ(star->texture()->width(), 8);
    // The colour channel is a fraction, so it is scaled back to a byte value before the exact
    // comparison.
    EXPECT_EQ(star->texture()->getPixel(3, 5).g * 255, 5);
    EXPECT_FALSE(atlas->loadAsset<Texture>("star"));  // a sprite is not loaded as a texture

    auto mat = atlas->loadAsset<Material>("glow");
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->shaderName(), "Sprites/Default");
    EXPECT_EQ(mat->renderQueue(), 3000);
    EXPECT_EQ(mat->getColor("_Color"), Color(1, 0.5f, 0, 1));
    EXPECT_FLOAT_EQ(mat->getFloat("_Cutoff"), 0.25f);
    // Pointer equality: the material holds the bundle's one bg texture, not a second decoded copy.
    EXPECT_EQ(mat->getTexture("_MainTex"), atlas->loadAsset<Texture>("bg"));

    // Of the three entries only bg counts. The star's PNG also yields a texture, but its entry is
    // a Sprite, so the filter leaves it out.
    EXPECT_EQ(atlas->loadAllAssets<Texture>().size(), 1u);
    // The star, bg and glow entries; the texture behind the star sprite is not counted as an asset
    // of its own.
    EXPECT_EQ(atlas->loadAllAssets().size(), 3u);
}

// Makes several copies of one template and checks which parts are duplicated (objects, components,
// children) and which are shared (sprite and material), then closes the atlas to see that the
// shared assets outlive it.
TEST_F(AssetBundleTest, TemplateCopiesAreDeepWithFreshIdsAndShareTheOtherBundlesSprite) {
    makeAtlasAndUi();
    auto tpl = ui->loadAsset<SceneTemplate>("Hero");
    ASSERT_TRUE(tpl);
    SceneObject* a = instantiate(*tpl);
    SceneObject* b = instantiate(*tpl);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a->instanceId(), b->instanceId());
    EXPECT_EQ(a->name(), "Hero");
    EXPECT_EQ(a->tag(), "Player");
    EXPECT_EQ(a->layer(), 3);
    EXPECT_EQ(a->transform()->localPosition(), (Vector3{1, 2, 3}));
    EXPECT_EQ(a->transform()->localScale(), (Vector3{2, 2, 2}));

    auto* ra = a->getComponent<SpriteRenderer>();
    auto* rb = b->getComponent<SpriteRenderer>();
    ASSERT_TRUE(ra && rb);
    EXPECT_NE(ra, rb);
    EXPECT_NE(ra->instanceId(), rb->instanceId());
    // Compared with the atlas's own object, because two renderers sharing a sprite would not prove
    // that it is the sprite of the other bundle.
    EXPECT_EQ(ra->sprite(), atlas->loadAsset<Sprite>("star"));
    EXPECT_EQ(ra->sprite(), rb->sprite());
    EXPECT_EQ(ra->sortingOrder(), 5);
    EXPECT_EQ(ra->color(), Color(1, 0, 0, 1));
    EXPECT_EQ(ra->sharedMaterial(), atlas->loadAsset<Material>("glow"));

    // Changing one copy leaves the other and the template alone.
    ra->setSortingOrder(9);
    EXPECT_EQ(rb->sortingOrder(), 5);
    // A copy made after the change to a shows that the value was not written back into the
    // template.
    SceneObject* c = instantiate(*tpl);
    EXPECT_EQ(c->getComponent<SpriteRenderer>()->sortingOrder(), 5);

    ASSERT_EQ(a->transform()->childCount(), 1);
    SceneObject* shadow = a->transform()->child(0)->sceneObject();
    EXPECT_EQ(shadow->name(), "Shadow");
    // The inactive flag stays on the child; the parent remains active in the hierarchy.
    EXPECT_FALSE(shadow->activeSelf());
    EXPECT_TRUE(a->activeInHierarchy());
    EXPECT_NE(shadow, b->transform()->child(0)->sceneObject());

    // The asset reference survives the sprite bundle closing without destroying its assets.
    atlas->unload(false);
    EXPECT_TRUE(atlas->isClosed());
    EXPECT_TRUE(atlas->getAllAssetNames().empty());
    // A closed bundle gives out nothing, even though the sprite it loaded earlier is still alive.
    EXPECT_FALSE(atlas->loadAsset<Sprite>("star"));
    // The sweep must count the renderers' references as uses; otherwise the sprite would be
    // released here and the checks below would fail.
    AssetStore::unloadUnusedAssets();
    ASSERT_TRUE(rb->sprite());
    EXPECT_FALSE(rb->sprite()->isDestroyed());
    // The texture is reached only through the sprite, so it has to survive along with it.
    EXPECT_EQ(rb->sprite()->texture()->width(), 8);
}

// The bundle itself opens, since its index is valid; the templates fail one by one when loaded.
// The first names an unregistered component, the second a sprite path that no open bundle has, and
// the third gives its root object no name.
TEST_F(AssetBundleTest, TemplateWithAnUnknownComponentOrMissingReferenceFailsToLoad) {
    auto b = makeBundle("resroot/bad", {
        {entry("assets/bad/a.json", "a", AssetType::Template),
         bytesOf(R"({"name":"A","components":[{"type":"NoSuchComponent"}]})")},
        {entry("assets/bad/b.json", "b", AssetType::Template),
         bytesOf(R"({"name":"B","components":[{"type":"SpriteRenderer","fields":{"sprite":{"asset":"assets/none.png"}}}]})")},
        {entry("assets/bad/c.json", "c", AssetType::Template), bytesOf(R"({"children":[]})")},
    });
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->loadAsset<SceneTemplate>("a"));
    EXPECT_FALSE(b->loadAsset<SceneTemplate>("b"));
    EXPECT_FALSE(b->loadAsset<SceneTemplate>("c"));
    // Deep nesting is refused, not recursed into.
    std::string deep = R"({"name":"n")";
    // Each pass opens one more child and the second loop closes it, so with the final brace the
    // text is valid JSON with 201 nested objects. The refusal therefore comes from the depth and
    // not from a syntax error.
    for (int i = 0; i < 200; ++i) deep += R"(,"children":[{"name":"n")";
    for (int i = 0; i < 200; ++i) deep += "}]";
    deep += "}";
    std::string error;
    EXPECT_FALSE(SceneTemplate::parse("deep", deep, nullptr, error));
    // Looks for the word in the message to be sure that parsing stopped for the depth and not for
    // some other reason.
    EXPECT_NE(error.find("deeper"), std::string::npos);
}

// The shared pointer keeps the C++ object in memory, so isDestroyed can still be asked after the
// unload, while the ObjectRef turns false as soon as its target is destroyed.
TEST_F(AssetBundleTest, ClosingWithUnloadAllDestroysLoadedAssets) {
    makeAtlasAndUi();
    auto text = ui->loadAsset<TextAsset>("intro");
    ObjectRef<TextAsset> ref(text.get());
    ui->unload(true);
    EXPECT_TRUE(ui->isDestroyed());
    EXPECT_TRUE(text->isDestroyed());
    EXPECT_FALSE(ref);
    EXPECT_TRUE(ui->getAllAssetNames().empty());
    EXPECT_FALSE(ui->contains("intro"));
}

// Follows three lifetimes: an asset nobody holds, a material still held by the test, and copies
// made from assets. Only the first may go in the sweep.
TEST_F(AssetBundleTest, UnusedAssetsAreReleasedAndCopiesLiveUntilDestroyed) {
    makeAtlasAndUi();
    // An ObjectRef watches without owning. The shared pointer returned by loadAsset ends with this
    // statement, so nothing in the test keeps the text alive.
    ObjectRef<Asset> orphan(ui->loadAsset<TextAsset>("intro").get());
    auto mat = atlas->loadAsset<Material>("glow");
    auto copy = instantiate(*mat);
    EXPECT_NE(copy->instanceId(), mat->instanceId());
    // Written on the copy only: the original must still read 0.25, while the texture reference
    // stays shared between the two.
    copy->setFloat("_Cutoff", 0.75f);
    EXPECT_FLOAT_EQ(mat->getFloat("_Cutoff"), 0.25f);
    EXPECT_EQ(copy->getTexture("_MainTex"), mat->getTexture("_MainTex"));
    auto textCopy = instantiateAsset(*ui->loadAsset<TextAsset>("intro"));
    ASSERT_TRUE(textCopy);
    // instantiateAsset hands the copy back as a base type, so the cast also shows that the
    // concrete type was kept.
    EXPECT_EQ(std::dynamic_pointer_cast<TextAsset>(textCopy)->text(), "你好");
    ObjectRef<Asset> copyRef(copy.get());
    // Drops the test's own handles, so that the later checks on copyRef do not depend on a pointer
    // held here.
    copy.reset();
    textCopy.reset();

    ui->unload(false);
    ASSERT_TRUE(orphan);  // kept: unused assets are only released on request
    unloadUnusedAssets();
    EXPECT_FALSE(orphan);
    EXPECT_TRUE(copyRef);  // copies belong to whoever made them
    // Ends the copy's life explicitly; the frame step and the sweep then run before the reference
    // is checked.
    destroy(copyRef.get());
    step();
    unloadUnusedAssets();
    EXPECT_FALSE(copyRef);
}

TEST_F(AssetBundleTest, BundleFilesThatAreMissingOrDamagedOpenAsErrors) {
    std::string error;
    EXPECT_FALSE(AssetBundle::loadFromFile((dataDir() / "none.ab").string(), &error));
    // The message names the file that could not be opened.
    EXPECT_NE(error.find("none.ab"), std::string::npos);
    // The directory has to exist before the stream below can create a file in it.
    std::filesystem::create_directories(dataDir());
    const auto path = dataDir() / "junk.ab";
    // The bytes begin like a ZIP local header, so the signature alone must not be enough to open.
    // The temporary stream is closed at the end of the statement, which flushes the file before it
    // is read. The escape \x04 ends at the g because that is not a hex digit; a following letter
    // from a to f would become part of it.
    std::ofstream(path, std::ios::binary) << "PK\x03\x04garbage";
    EXPECT_FALSE(AssetBundle::loadFromFile(path.string(), &error));

    // Assets whose data is not what the type says fail to load, not to open.
    auto b = makeBundle("resroot/x", {{entry("assets/x/a.png", "a", AssetType::Texture), bytesOf("not a png")},
                                      {entry("assets/x/b.wav", "b", AssetType::AudioClip), bytesOf("RIFF....WAVE")},
                                      {entry("assets/x/c.ttf", "c", AssetType::Font), bytesOf("nope")},
                                      {entry("assets/x/d.ogg", "d", AssetType::AudioClip), bytesOf("OggS but no vorbis")},
                                      {entry("assets/x/e.json", "e", AssetType::SkeletonData), bytesOf("{bones")},
                                      {entry("assets/x/f.mat", "f", AssetType::Material), bytesOf(R"({"properties":{"_X":"red"}})")},
                                      {entry("assets/x/g.shader", "g", AssetType::Shader), bytesOf("Shader \"UI/Plain\"\n")}});
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->loadAsset<Texture>("a"));
    EXPECT_FALSE(b->loadAsset<AudioClip>("b"));
    EXPECT_FALSE(b->loadAsset<Font>("c"));
    EXPECT_FALSE(b->loadAsset<AudioClip>("d"));
    EXPECT_FALSE(b->loadAsset<SkeletonDataAsset>("e"));
    EXPECT_FALSE(b->loadAsset<Material>("f"));
    ASSERT_TRUE(b->loadAsset<Shader>("g"));
    // The shader's name is read from its source text, not from the entry's short name g.
    EXPECT_EQ(b->loadAsset<Shader>("g")->name(), "UI/Plain");
}

// Checks a whole clip and one cut to a third of its size through the bundle loader.
TEST_F(AssetBundleTest, OggVorbisClipsDecodeWithTheirFormat) {
    std::ifstream in(TAMLO_ASSET_TEST_DATA "/tone.ogg", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing test file reads as an empty string, so the test stops here instead of packing
    // empty clips.
    ASSERT_FALSE(ogg.empty());
    auto b = makeBundle("resroot/ogg", {{entry("assets/ogg/tone.ogg", "tone", AssetType::AudioClip), bytesOf(ogg)},
                                        {entry("assets/ogg/cut.ogg", "cut", AssetType::AudioClip),
                                         bytesOf(ogg.substr(0, ogg.size() / 3))}});
    ASSERT_TRUE(b);
    auto clip = b->loadAsset<AudioClip>("tone");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->frequency(), 8000);
    EXPECT_EQ(clip->samples(), 800);
    // 800 samples at 8000 per second last 0.1 seconds.
    EXPECT_FLOAT_EQ(clip->length(), 0.1f);
    EXPECT_FALSE(b->loadAsset<AudioClip>("cut"));  // the headers end before the audio
}

// Calls the header reader directly, because loading through a bundle would show only a null clip
// and not the reason for it.
TEST(OggVorbisInfo, DamagedStreamsAreRefusedWithTheirReason) {
    std::ifstream in(TAMLO_ASSET_TEST_DATA "/tone.ogg", std::ios::binary);
    const std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cases below cut or change the stream at fixed offsets up to 58, so the file has to be
    // longer than that.
    ASSERT_GT(ogg.size(), 200u);
    // Passes a view of the string's bytes without copying them, so the string has to outlive the
    // call.
    auto read = [](const std::string& bytes, std::string& why) {
        return engine::readOggVorbisInfo(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), why);
    };
    std::string why;
    // The untouched stream must be accepted first, or the refusals below would prove nothing.
    auto info = read(ogg, why);
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->sampleRate, 8000);
    EXPECT_EQ(info->samples, 800);

    // Returns a copy with a single bit changed at the given offset. An Ogg page carries a checksum
    // over its header and data, so one bit in either is enough to be noticed.
    auto flipped = [&](size_t at) { std::string s = ogg; s[at] = static_cast<char>(s[at] ^ 0x40); return s; };
    // Each case pairs a damaged stream with words its error must contain. The last one keeps 27 +
    // 1 + 30 = 58 bytes: the fixed page header, one segment length and the identification packet.
    // That page is intact, so what is reported is the missing headers.
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut in the last page", ogg.substr(0, ogg.size() - 5), "cut short"},
        {"cut in a page header", ogg.substr(0, 30), "cut short"},
        {"a changed audio byte", flipped(ogg.size() - 3), "checksum"},
        {"a changed identification byte", flipped(40), "checksum"},
        {"bytes after the last page", ogg + "junk", "no Ogg page"},
        {"only the capture pattern", "OggS", "no Ogg page"},
        {"a changed page flag", flipped(5), "checksum"},
        {"the identification page alone", ogg.substr(0, 27 + 1 + 30), "headers are missing"},
    };
    for (const auto& c : cases) {
        // Cleared so that a reason left by the previous case cannot satisfy this one.
        why.clear();
        EXPECT_FALSE(read(c.bytes, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

// Follows a scene through load, unload and a repeated unload, with step() driving the operations.
// A failed operation still becomes done, so callers must look at succeeded() as well.
TEST_F(AssetBundleTest, AdditiveScenesLoadAndUnloadAsOperations) {
    makeAtlasAndUi();
    auto scenes = makeBundle("resroot/scene/town", {
        {entry("assets/resroot/scene/town/town.scene.json", "Town", AssetType::Scene),
         bytesOf(R"({"roots":[{"name":"Ground"},{"name":"Well","components":[{"type":"SpriteRenderer",
            "fields":{"sprite":{"asset":"assets/resroot/atlas/star.png"}}}]}]})")},
    });
    ASSERT_TRUE(scenes);
    // Belongs to no loaded scene, so it must still be there after Town is unloaded.
    SceneObject* keep = make("Keep");

    auto op = SceneLoader::loadSceneAsync("town");
    // Starting the load creates nothing yet; the objects appear during the next step.
    EXPECT_FALSE(op->isDone());
    EXPECT_FALSE(eng().find("Ground"));
    step();
    ASSERT_TRUE(op->isDone());
    EXPECT_TRUE(op->succeeded()) << op->error();
    EXPECT_TRUE(eng().find("Ground"));
    ASSERT_TRUE(eng().find("Well"));
    EXPECT_EQ(eng().find("Well")->getComponent<SpriteRenderer>()->sprite(), atlas->loadAsset<Sprite>("star"));
    EXPECT_TRUE(SceneLoader::isLoaded("Town"));

    auto missing = SceneLoader::loadSceneAsync("nowhere");
    step();
    EXPECT_TRUE(missing->isDone());
    EXPECT_FALSE(missing->succeeded());

    // The result is checked after two steps, where the load was checked after one.
    auto un = SceneLoader::unloadSceneAsync("Town");
    step();
    step();
    EXPECT_TRUE(un->isDone());
    EXPECT_TRUE(un->succeeded());
    EXPECT_FALSE(eng().find("Ground"));
    EXPECT_FALSE(eng().find("Well"));
    EXPECT_EQ(eng().find("Keep"), keep);
    // Town is no longer loaded, so this finishes as a failure instead of waiting for ever.
    auto again = SceneLoader::unloadSceneAsync("Town");
    step();
    EXPECT_TRUE(again->isDone());
    EXPECT_FALSE(again->succeeded());

    // The engine's own scene loads go through the same hook, which opening a bundle installs.
    SceneLoader::reset();
    Engine::reset();
    // Closes the first town bundle so that the name can only lead to the one opened next, whose
    // scene has no sprite and needs nothing from the atlas.
    scenes->unload(false);
    auto reopened = makeBundle("resroot/scene/town", {
        {entry("assets/resroot/scene/town/town.scene.json", "Town", AssetType::Scene), bytesOf(R"({"roots":[{"name":"Well"}]})")},
    });
    EXPECT_TRUE(eng().loadSceneAdditive("Town"));
    EXPECT_TRUE(eng().find("Well"));
    // The engine's own calls return their result directly, so the object is looked up without a
    // step in between.
    EXPECT_TRUE(eng().loadScene("town"));
    EXPECT_TRUE(eng().find("Well"));
}

}  // namespace

// A disabled component in a template stays disabled in every copy, whether its type copies itself
// (Camera, SpriteRenderer) or is rebuilt from the template's fields.
TEST_F(AssetBundleTest, CopiesKeepTheEnabledStateOfTheTemplatesComponents) {
    // The registry is shared by the whole process and another test may have registered Camera
    // already, hence the check. No bundle is opened in this test, so the component types are
    // registered by hand before the template is parsed.
    if (!ComponentRegistry::isRegistered("Camera")) ComponentRegistry::registerType<Camera>("Camera");
    registerAssetComponentTypes();
    std::string error;
    auto tpl = SceneTemplate::parse("cam", R"({"name":"rig","components":[
        {"type":"Camera","enabled":false},
        {"type":"SpriteRenderer","enabled":false},
        {"type":"SpriteRenderer"}]})", nullptr, error);
    ASSERT_TRUE(tpl) << error;
    SceneObject* copy = instantiate(*tpl);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->getComponent<Camera>());
    EXPECT_FALSE(copy->getComponent<Camera>()->enabled());
    // Two renderers of the same type, one disabled and one without the flag, show that the state
    // is kept per component in template order and that the default is enabled.
    auto sprites = copy->getComponents<SpriteRenderer>();
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_FALSE(sprites[0]->enabled());
    EXPECT_TRUE(sprites[1]->enabled());
}
