#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "framework/core/app_const.h"
#include "framework/update/formats/enc_dec_util.h"
#include "framework/update/formats/file_list.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "support/engine_fixture.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

const fs::path kPacker = fs::path(TAMLO_BINARY_DIR) / "bin" / "tamlo-pack";
const fs::path kSample = fs::path(TAMLO_SOURCE_DIR) / "content" / "sample";

struct Result {
    int code;
    std::string output;
};

Result run(const std::string& args) {
    std::string cmd = kPacker.string() + " " + args + " 2>&1";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = readFile(e.path());
    }
    return out;
}

class PackTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        tmp = fs::temp_directory_path() / ("tamlo-pack-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp);
        fs::create_directories(tmp);
    }
    void TearDown() override {
        for (auto& b : AssetBundle::allLoaded()) b->unload(true);
        AssetStore::clear();
        fs::remove_all(tmp);
        EngineFixture::TearDown();
    }
    Result packSample(const fs::path& out, const std::string& extra = "") {
        return run("build --src " + kSample.string() + " --out " + out.string() + " --version 1.0.0.1 " + extra);
    }
    fs::path tmp;
};

TEST_F(PackTest, SamplePacksToIdenticalBytesWithHashedNamesAndAMatchingFileList) {
    Result a = packSample(tmp / "a", "--package-version 1.0.0.1 --cdn-url http://cdn.example/and/");
    ASSERT_EQ(a.code, 0) << a.output;
    Result b = packSample(tmp / "b", "--package-version 1.0.0.1 --cdn-url http://cdn.example/and/");
    ASSERT_EQ(b.code, 0) << b.output;
    EXPECT_NE(a.output.find("[1/"), std::string::npos);
    auto ta = tree(tmp / "a");
    EXPECT_EQ(ta, tree(tmp / "b"));

    const fs::path cdn = tmp / "a" / "cdn" / "and";
    const fs::path pkg = tmp / "a" / "package" / "app" / "StreamingAssets";
    auto list = TamloFramework::Update::ReadFileList(readFile(cdn / "files.bytes"));
    ASSERT_GT(list.size(), 10u);
    EXPECT_EQ(list.back().key, "StreamingAssets");
    size_t bundles = 0;
    for (const auto& e : list) {
        auto bytes = readFile(cdn / e.filePath());
        ASSERT_FALSE(bytes.empty()) << e.filePath();
        EXPECT_EQ(static_cast<size_t>(e.size), bytes.size()) << e.key;
        EXPECT_EQ(readFile(pkg / e.filePath()), bytes) << e.key;
        if (e.key == "resroot/font/fzy4jw") {
            // Fixed: the client asks for the font bundle by this name before the manifest is loaded.
            EXPECT_EQ(e.md5, TamloFramework::Define::AppConst::sFontHash);
        } else {
            EXPECT_EQ(e.md5, Hash128::md5(bytes.data(), bytes.size()).toString()) << e.key;
        }
        if (e.key != "StreamingAssets") ++bundles;
    }
    EXPECT_EQ(ta.count("cdn/and/files.bytes"), 1u);
    for (const auto& [path, bytes] : ta) {
        if (path.size() > 3 && path.substr(path.size() - 3) == ".ab" && path.rfind("cdn/", 0) == 0) --bundles;
    }
    EXPECT_EQ(bundles, 0u);  // every bundle file is listed
    EXPECT_EQ(std::string(ta["cdn/and/version.txt"].begin(), ta["cdn/and/version.txt"].end()), "1.0.0.1");
    EXPECT_EQ(ta.count("package/app/StreamingAssets/app_config.txt"), 1u);
    auto apk = nlohmann::json::parse(ta["cdn/and/apk.txt"]);
    EXPECT_EQ(apk["fileName"], "tamlo-1.0.0.1.zip");
    EXPECT_EQ(apk["fileUrl"], "http://cdn.example/and/tamlo-1.0.0.1.zip");
    EXPECT_EQ(apk["fileSize"].get<size_t>(), ta["cdn/and/tamlo-1.0.0.1.zip"].size());

    // A plain unzip tool lists a bundle's assets.
    std::string hero;
    for (const auto& e : list) {
        if (e.key == "resroot/ui/hero") hero = (cdn / e.filePath()).string();
    }
    FILE* p = popen(("unzip -l " + hero).c_str(), "r");
    ASSERT_TRUE(p);
    std::string unzip;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) unzip.append(buf.data(), n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(unzip.find("assets/resroot/ui/hero/hero.template.json"), std::string::npos);
    Result listed = run("list " + hero);
    EXPECT_NE(listed.output.find("assets/resroot/ui/hero/hero.template.json\tTemplate\tHero"), std::string::npos);
    Result files = run("files " + (cdn / "files.bytes").string());
    EXPECT_NE(files.output.find(" StreamingAssets|"), std::string::npos);
}

TEST_F(PackTest, PackedBundlesLoadThroughTheEngineWithTheirDependencies) {
    ASSERT_EQ(packSample(tmp / "out", "--package-version 1.0.0.0").code, 0);
    const fs::path pkg = tmp / "out" / "package" / "app" / "StreamingAssets";
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(readFile(pkg / "version.txt")), "1.0.0.0");
    EXPECT_EQ(text(readFile(tmp / "out" / "cdn" / "and" / "version.txt")), "1.0.0.1");
    EXPECT_EQ(readFile(pkg / "app_config.txt"), readFile(kSample / "app_config.txt"));
    auto manifestBundle = AssetBundle::loadFromFile((pkg / "StreamingAssets").string());
    ASSERT_TRUE(manifestBundle);
    auto manifest = manifestBundle->loadAsset<AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(manifest);
    manifestBundle->unload(false);

    std::string heroName, atlasName, materialName;
    for (const auto& name : manifest->getAllAssetBundles()) {
        if (name.rfind("resroot/ui/hero_", 0) == 0) heroName = name;
        if (name.rfind("resroot/atlas/common_", 0) == 0) atlasName = name;
        if (name.rfind("resroot/material/common_", 0) == 0) materialName = name;
    }
    ASSERT_FALSE(heroName.empty());
    // The manifest names every bundle of the file list, in its order, with the hash of its name.
    std::vector<std::string> listed;
    for (const auto& e : TamloFramework::Update::ReadFileList(readFile(pkg / "files.bytes"))) {
        if (e.key == "StreamingAssets") continue;
        listed.push_back(e.filePath());
        EXPECT_EQ(manifest->getAssetBundleHash(e.filePath()).toString(), e.md5) << e.key;
    }
    EXPECT_EQ(manifest->getAllAssetBundles(), listed);
    EXPECT_EQ(manifest->getAllDependencies(heroName), (std::vector<std::string>{atlasName, materialName}));
    EXPECT_EQ(manifest->getAllDependencies(materialName), (std::vector<std::string>{atlasName}));
    EXPECT_EQ(manifest->getAssetBundleHash(heroName).toString(), heroName.substr(heroName.size() - 35, 32));

    // Dependencies first, as a loader does.
    auto deps = manifest->getAllDependencies(heroName);
    std::vector<std::shared_ptr<AssetBundle>> open;
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) open.push_back(AssetBundle::loadFromFile((pkg / *it).string()));
    auto hero = AssetBundle::loadFromFile((pkg / heroName).string());
    ASSERT_TRUE(hero);
    auto tpl = hero->loadAsset<SceneTemplate>("Hero");
    ASSERT_TRUE(tpl);
    EXPECT_FALSE(hero->loadAsset<TextAsset>("Hero"));  // wrong type
    EXPECT_EQ(hero->loadAsset<TextAsset>("HeroIntro")->text(), "勇者从小镇出发。\n");
    SceneObject* one = instantiate(*tpl);
    SceneObject* two = instantiate(*tpl);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->instanceId(), two->instanceId());
    auto* r1 = one->getComponent<SpriteRenderer>();
    auto* r2 = two->getComponent<SpriteRenderer>();
    ASSERT_TRUE(r1 && r2);
    EXPECT_NE(r1, r2);
    auto atlas = open.back()->loadAsset<Sprite>("star");
    ASSERT_TRUE(atlas);
    EXPECT_EQ(r1->sprite(), atlas);
    EXPECT_EQ(r2->sprite(), atlas);
    EXPECT_EQ(r1->sortingOrder(), 10);
    ASSERT_TRUE(r1->sharedMaterial());
    EXPECT_EQ(r1->sharedMaterial()->shaderName(), "Sprites/Default");
    EXPECT_EQ(r1->sharedMaterial()->getTexture("_MainTex")->width(), 8);

    // The other asset kinds of the sample.
    auto list = TamloFramework::Update::ReadFileList(readFile(pkg / "files.bytes"));
    std::map<std::string, std::string> byKey;
    for (const auto& e : list) byKey[e.key] = e.filePath();
    auto font = AssetBundle::loadFromFile((pkg / byKey["resroot/font/fzy4jw"]).string());
    ASSERT_TRUE(font);
    EXPECT_EQ(byKey["resroot/font/fzy4jw"],
              "resroot/font/fzy4jw_" + std::string(TamloFramework::Define::AppConst::sFontHash) + ".ab");
    ASSERT_TRUE(font->loadAsset<Font>("FZY4JW"));
    EXPECT_EQ(font->loadAsset<Font>("FZY4JW")->bytes(), readFile(kSample / "res/Font/FZY4JW/FZY4JW.ttf"));
    auto sound = AssetBundle::loadFromFile((pkg / byKey["resroot/sound/ui"]).string());
    ASSERT_TRUE(sound && sound->loadAsset<AudioClip>("click"));
    EXPECT_NEAR(sound->loadAsset<AudioClip>("click")->length(), 0.1f, 1e-4);
    auto shaders = AssetBundle::loadFromFile((pkg / byKey["resroot/shader"]).string());
    ASSERT_TRUE(shaders);
    ASSERT_EQ(shaders->loadAllAssets<Shader>().size(), 1u);
    EXPECT_EQ(shaders->loadAllAssets<Shader>()[0]->name(), r1->sharedMaterial()->shaderName());
}

TEST_F(PackTest, ScriptBundlesFollowTheLoaderNamingAndUnscrambleToTheSource) {
    ASSERT_EQ(packSample(tmp / "out").code, 0);
    const fs::path pkg = tmp / "out" / "package" / "app" / "StreamingAssets";
    auto list = TamloFramework::Update::ReadFileList(readFile(pkg / "files.bytes"));
    std::map<std::string, std::string> byKey;
    for (const auto& e : list) byKey[e.key] = e.filePath();

    struct Row {
        const char* bundle;
        const char* asset;
        const char* source;
    };
    const Row rows[] = {
        {"lua/lua_maingame_base", "assets/lua/maingame/base/main.lua.bytes", "lua/MainGame/Base/Main.lua"},
        {"lua/lua_ui_login", "assets/lua/ui/login/loginview.lua.bytes", "lua/UI/Login/LoginView.lua"},
        {"lua/lua_message", "assets/lua/message/protocol.lua.bytes", "lua/message/Protocol.lua"},
        {"lua/lua", "assets/lua/config_items.lua.bytes", "lua/Config/Items.lua"},
    };
    using TamloFramework::Utility::EncDecUtil;
    for (const auto& row : rows) {
        ASSERT_TRUE(byKey.count(row.bundle)) << row.bundle;
        auto b = AssetBundle::loadFromFile((pkg / byKey[row.bundle]).string());
        ASSERT_TRUE(b) << row.bundle;
        auto names = b->getAllAssetNames();
        EXPECT_NE(std::find(names.begin(), names.end(), row.asset), names.end()) << row.asset;
        auto text = b->loadAsset<TextAsset>(row.asset);
        ASSERT_TRUE(text) << row.asset;
        std::vector<uint8_t> bytes = text->bytes();
        auto source = readFile(kSample / row.source);
        EXPECT_NE(bytes, source);  // scrambled
        EXPECT_EQ(EncDecUtil::Dec(bytes), source) << row.asset;
        b->unload(true);
    }
    // The late groups the loader classifies by name are there.
    for (const char* late : {"lua/lua_maingame_resource_cn_config_items", "lua/lua_maingame_resource_cn_config1",
                             "lua/lua_maingame_resource_cn_config2", "lua/lua_maingame_module_escort"}) {
        EXPECT_TRUE(byKey.count(late)) << late;
    }
}

TEST_F(PackTest, UnchangedBundlesAreNotRebuilt) {
    fs::copy(kSample, tmp / "src", fs::copy_options::recursive);
    const std::string args = "build --src " + (tmp / "src").string() + " --out " + (tmp / "out").string() + " --version 1.0.0.2";
    ASSERT_EQ(run(args).code, 0);
    auto before = tree(tmp / "out" / "cdn");
    Result again = run(args);
    ASSERT_EQ(again.code, 0);
    EXPECT_EQ(again.output.find(".ab built"), std::string::npos) << again.output;
    writeFile(tmp / "src" / "res" / "UI" / "Hero" / "HeroIntro.txt", "changed");
    Result changed = run(args);
    ASSERT_EQ(changed.code, 0);
    EXPECT_NE(changed.output.find("resroot/ui/hero_"), std::string::npos);
    size_t built = 0;
    for (size_t at = changed.output.find(".ab built"); at != std::string::npos; at = changed.output.find(".ab built", at + 1)) ++built;
    EXPECT_EQ(built, 1u) << changed.output;
    EXPECT_EQ(tree(tmp / "out" / "cdn").size(), before.size() + 1);  // the old hero bundle stays on the server
}

TEST_F(PackTest, BrokenProjectsFailWithClearErrors) {
    auto project = [&](const std::string& name, const std::string& packJson) {
        fs::path root = tmp / name;
        writeFile(root / "pack.json", packJson);
        writeFile(root / "res" / "UI" / "A" / "a.txt", "a");
        return root;
    };
    struct Case {
        const char* what;
        fs::path root;
        const char* expected;
    };
    fs::path syntax = project("syntax", R"({"bundles":[{"path":"UI/A"}]})");
    writeFile(syntax / "lua" / "MainGame" / "Broken.lua", "local x = = 1");
    fs::path ref = project("ref", R"({"bundles":[{"path":"UI/A"}]})");
    writeFile(ref / "res" / "UI" / "A" / "t.template.json", R"({"name":"T","components":[{"type":"SpriteRenderer",
        "fields":{"sprite":{"asset":"Atlas/None/x.png"}}}]})");
    const std::vector<Case> cases = {
        {"no pack.json", tmp / "nothing", "missing file"},
        {"bad pack.json", project("badjson", "{"), "not a JSON object"},
        {"missing folder", project("folder", R"({"bundles":[{"path":"UI/Missing"}]})"), "missing folder"},
        {"missing mask", project("mask", R"({"luaMask":"none.txt","bundles":[]})"), "missing file"},
        {"bad fixed hash", project("hash", R"({"bundles":[{"path":"UI/A","hash":"xyz"}]})"), "fixed hash"},
        {"unsafe path", project("unsafe", R"({"bundles":[{"path":"../UI/A"}]})"), "invalid resource path"},
        {"Lua syntax", syntax, "Lua syntax error"},
        {"unknown reference", ref, "unknown asset Atlas/None/x.png"},
        {"overlapping bundles", project("overlap", R"({"bundles":[{"path":"UI"},{"path":"UI/A"}]})"), "packed in both"},
    };
    for (const auto& c : cases) {
        Result r = run("build --src " + c.root.string() + " --out " + (tmp / "out").string() + " --version 1.0.0.1");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << ": " << r.output;
    }
    EXPECT_EQ(run("build --src x --out y --version nope").code, 1);
    Result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.output.find("tamlo-pack build"), std::string::npos);
    EXPECT_EQ(run("list " + (tmp / "nothing.ab").string()).code, 1);
}

}  // namespace
