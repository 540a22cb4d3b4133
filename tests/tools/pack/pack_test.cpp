/*
 * Runs the tamlo-pack program on the sample content and on small projects written on the spot,
 * then checks its exit code, its messages and the files it leaves. A build fills two trees:
 * cdn/and for the content server and package/app/StreamingAssets for the shipped program. Most
 * checks start from files.bytes, which maps a bundle's key to its hashed file name, and several
 * load the bundles through the engine to prove that the client can use them. One test calls the
 * packer's readInput directly. Each test has its own temporary folder, and the fixture unloads
 * whatever bundles a test left open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "framework/core/app_const.h"
#include "framework/update/formats/enc_dec_util.h"
#include "framework/update/formats/file_list.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/data_asset.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "support/engine_fixture.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

const fs::path kPacker = fs::path(TAMLO_BINARY_DIR) / "bin" / "tamlo-pack";
// Lies in the source tree, so tests only read it; the one that edits the sample works on a copy.
const fs::path kSample = fs::path(TAMLO_SOURCE_DIR) / "content" / "sample";

// The code is -1 when the packer could not be started or did not exit by itself, so a crash never
// passes for the expected failure code 1.
struct Result {
    int code;
    std::string output;
};

// Goes through the shell with the arguments unquoted and merges both output streams, so a test can
// look for progress lines and error messages in one string.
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

// A missing file reads as empty, just like an empty one. Two missing files would compare equal, so
// a test that compares contents needs to know that one side exists.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the missing folders on the way and replaces an existing file, which lets a test
// overwrite part of a project it has just written.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Maps each file's path below root, written with forward slashes, to its bytes. Comparing two such
// maps with == checks names and contents at once. Folders are left out, so an empty one goes
// unnoticed.
std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = readFile(e.path());
    }
    return out;
}

// Adds a temporary folder and the clean-up of loaded assets to the engine fixture.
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
        // Loaded bundles and stored assets outlive the test body, so they are dropped here, before
        // their files are deleted and before the engine itself is taken down.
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
    // The two builds differ only in their output folder, so a path, a time or an unstable order
    // getting into any file would show here.
    EXPECT_EQ(ta, tree(tmp / "b"));

    const fs::path cdn = tmp / "a" / "cdn" / "and";
    const fs::path pkg = tmp / "a" / "package" / "app" / "StreamingAssets";
    auto list = TamloFramework::Update::ReadFileList(readFile(cdn / "files.bytes"));
    ASSERT_GT(list.size(), 10u);
    // The manifest bundle is the last entry of the list. It also has no .ab ending, which is why
    // the count below leaves it out.
    EXPECT_EQ(list.back().key, "StreamingAssets");
    size_t bundles = 0;
    for (const auto& e : list) {
        auto bytes = readFile(cdn / e.filePath());
        ASSERT_FALSE(bytes.empty()) << e.filePath();
        EXPECT_EQ(static_cast<size_t>(e.size), bytes.size()) << e.key;
        // The shipped package must hold the same bytes as the content server for every listed
        // file.
        EXPECT_EQ(readFile(pkg / e.filePath()), bytes) << e.key;
        // All other entries are named after the MD5 of their own bytes, so the name alone tells
        // whether a file has changed.
        if (e.key == "resroot/font/fzy4jw") {
            // Fixed: the client asks for the font bundle by this name before the manifest is loaded.
            EXPECT_EQ(e.md5, TamloFramework::Define::AppConst::sFontHash);
        } else {
            EXPECT_EQ(e.md5, Hash128::md5(bytes.data(), bytes.size()).toString()) << e.key;
        }
        if (e.key != "StreamingAssets") ++bundles;
    }
    EXPECT_EQ(ta.count("cdn/and/files.bytes"), 1u);
    // Review mode asks for the mini-game at CDNUrl() + "small_assets.ab": a copy of its hashed
    // bundle, on the content server only and in no file list.
    std::string miniGame;
    for (const auto& e : list) {
        if (e.key == "resroot/small_assets") miniGame = "cdn/and/" + e.filePath();
    }
    ASSERT_FALSE(miniGame.empty());
    // Checked before the map is indexed, because operator[] would add an empty entry for a missing
    // path.
    ASSERT_EQ(ta.count("cdn/and/small_assets.ab"), 1u);
    EXPECT_EQ(ta["cdn/and/small_assets.ab"], ta[miniGame]);
    EXPECT_EQ(ta.count("package/app/StreamingAssets/small_assets.ab"), 0u);
    // Counts down from the number of listed bundles, by one for each .ab file on the content
    // server. A missing file leaves a remainder, and an extra one wraps the unsigned count to a
    // huge value, so both fail the check for 0.
    for (const auto& [path, bytes] : ta) {
        if (path == "cdn/and/small_assets.ab") continue;
        if (path.size() > 3 && path.substr(path.size() - 3) == ".ab" && path.rfind("cdn/", 0) == 0) --bundles;
    }
    EXPECT_EQ(bundles, 0u);  // every other bundle file is listed
    EXPECT_EQ(std::string(ta["cdn/and/version.txt"].begin(), ta["cdn/and/version.txt"].end()), "1.0.0.1");
    EXPECT_EQ(ta.count("package/app/StreamingAssets/app_config.txt"), 1u);
    auto apk = nlohmann::json::parse(ta["cdn/and/apk.txt"]);
    EXPECT_EQ(apk["fileName"], "tamlo-1.0.0.1.zip");
    // The download address is the --cdn-url value, which ends in a slash, followed directly by the
    // archive's file name.
    EXPECT_EQ(apk["fileUrl"], "http://cdn.example/and/tamlo-1.0.0.1.zip");
    EXPECT_EQ(apk["fileSize"].get<size_t>(), ta["cdn/and/tamlo-1.0.0.1.zip"].size());

    // A plain unzip tool lists a bundle's assets.
    std::string hero;
    for (const auto& e : list) {
        if (e.key == "resroot/ui/hero") hero = (cdn / e.filePath()).string();
    }
    // unzip is run as an outside reader: the bundle has to be an ordinary zip archive, not just
    // something the engine can open.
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
    // The package version differs from the content version, so the two version.txt files below can
    // be told apart.
    ASSERT_EQ(packSample(tmp / "out", "--package-version 1.0.0.0").code, 0);
    const fs::path pkg = tmp / "out" / "package" / "app" / "StreamingAssets";
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(readFile(pkg / "version.txt")), "1.0.0.0");
    EXPECT_EQ(text(readFile(tmp / "out" / "cdn" / "and" / "version.txt")), "1.0.0.1");
    EXPECT_EQ(readFile(pkg / "app_config.txt"), readFile(kSample / "app_config.txt"));
    // The manifest is itself stored in a bundle, the one file without a hash in its name, so a
    // loader can find it before it knows any other name.
    auto manifestBundle = AssetBundle::loadFromFile((pkg / "StreamingAssets").string());
    ASSERT_TRUE(manifestBundle);
    auto manifest = manifestBundle->loadAsset<AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(manifest);
    // Passing false releases the bundle but leaves the manifest object usable; the rest of the
    // test depends on it.
    manifestBundle->unload(false);

    std::string heroName, atlasName, materialName;
    // The hash in a bundle's name changes with its content, so the names are found by the part
    // before it.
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
    // The hero template needs the atlas and the material, and the material needs the atlas as
    // well. The order is part of what is checked, and the loading below relies on it.
    EXPECT_EQ(manifest->getAllDependencies(heroName), (std::vector<std::string>{atlasName, materialName}));
    EXPECT_EQ(manifest->getAllDependencies(materialName), (std::vector<std::string>{atlasName}));
    // The name ends in "_", 32 hash digits and ".ab", so the digits begin 32 + 3 = 35 characters
    // before the end.
    EXPECT_EQ(manifest->getAssetBundleHash(heroName).toString(), heroName.substr(heroName.size() - 35, 32));

    // Dependencies first, as a loader does.
    auto deps = manifest->getAllDependencies(heroName);
    std::vector<std::shared_ptr<AssetBundle>> open;
    // Going backwards through atlas, material opens the atlas last, which is why open.back()
    // further down is the atlas bundle. The vector also holds on to the bundles while the hero is
    // in use.
    for (auto it = deps.rbegin(); it != deps.rend(); ++it) open.push_back(AssetBundle::loadFromFile((pkg / *it).string()));
    auto hero = AssetBundle::loadFromFile((pkg / heroName).string());
    ASSERT_TRUE(hero);
    auto tpl = hero->loadAsset<SceneTemplate>("Hero");
    ASSERT_TRUE(tpl);
    EXPECT_FALSE(hero->loadAsset<TextAsset>("Hero"));  // wrong type
    EXPECT_EQ(hero->loadAsset<TextAsset>("HeroIntro")->text(), "勇者从小镇出发。\n");
    // Two copies of one template must be separate objects with separate renderers, yet point to
    // the very same sprite. Comparing pointers shows that the sprite was neither copied nor loaded
    // twice.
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
    // The texture is reached from the hero by way of its material, so this follows a reference
    // across all three bundles.
    EXPECT_EQ(r1->sharedMaterial()->getTexture("_MainTex")->width(), 8);

    // The other asset kinds of the sample.
    auto list = TamloFramework::Update::ReadFileList(readFile(pkg / "files.bytes"));
    // Lets the code below find a bundle by its stable key. Indexing with an unknown key gives an
    // empty name.
    std::map<std::string, std::string> byKey;
    for (const auto& e : list) byKey[e.key] = e.filePath();
    auto font = AssetBundle::loadFromFile((pkg / byKey["resroot/font/fzy4jw"]).string());
    ASSERT_TRUE(font);
    EXPECT_EQ(byKey["resroot/font/fzy4jw"],
              "resroot/font/fzy4jw_" + std::string(TamloFramework::Define::AppConst::sFontHash) + ".ab");
    ASSERT_TRUE(font->loadAsset<Font>("FZY4JW"));
    // The font must come out of the bundle byte for byte as it is in the source folder.
    EXPECT_EQ(font->loadAsset<Font>("FZY4JW")->bytes(), readFile(kSample / "res/Font/FZY4JW/FZY4JW.ttf"));
    auto sound = AssetBundle::loadFromFile((pkg / byKey["resroot/sound/ui"]).string());
    ASSERT_TRUE(sound && sound->loadAsset<AudioClip>("click"));
    EXPECT_NEAR(sound->loadAsset<AudioClip>("click")->length(), 0.1f, 1e-4);
    auto shaders = AssetBundle::loadFromFile((pkg / byKey["resroot/shader"]).string());
    ASSERT_TRUE(shaders);
    ASSERT_EQ(shaders->loadAllAssets<Shader>().size(), 1u);
    // Ties the parts together: the shader named by the hero's material is the one that the shader
    // bundle provides.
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
    // A script's folders give the bundle name, in lower case and joined with underscores:
    // lua/MainGame/Base/Main.lua goes into lua/lua_maingame_base as main.lua.bytes. The last row
    // differs: Config/Items.lua goes into the common bundle lua/lua, and its folder becomes part
    // of the asset name, config_items.
    const Row rows[] = {
        {"lua/lua_maingame_base", "assets/lua/maingame/base/main.lua.bytes", "lua/MainGame/Base/Main.lua"},
        {"lua/lua_ui_login", "assets/lua/ui/login/loginview.lua.bytes", "lua/UI/Login/LoginView.lua"},
        {"lua/lua_message", "assets/lua/message/protocol.lua.bytes", "lua/message/Protocol.lua"},
        {"lua/lua", "assets/lua/config_items.lua.bytes", "lua/Config/Items.lua"},
    };
    using TamloFramework::Utility::EncDecUtil;
    for (const auto& row : rows) {
        // Must come before byKey is indexed, or a missing bundle would turn into an empty file
        // name.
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
        // Unscrambling is done by the client's own routine, so the packer and the client have to
        // agree on the method and the mask.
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
    // The test changes a file, so it works on a copy of the sample.
    fs::copy(kSample, tmp / "src", fs::copy_options::recursive);
    const std::string args = "build --src " + (tmp / "src").string() + " --out " + (tmp / "out").string() + " --version 1.0.0.2";
    ASSERT_EQ(run(args).code, 0);
    auto before = tree(tmp / "out" / "cdn");
    Result again = run(args);
    ASSERT_EQ(again.code, 0);
    // The packer prints a line with ".ab built" for each bundle it builds, so a second run over
    // unchanged sources must print none.
    EXPECT_EQ(again.output.find(".ab built"), std::string::npos) << again.output;
    writeFile(tmp / "src" / "res" / "UI" / "Hero" / "HeroIntro.txt", "changed");
    Result changed = run(args);
    ASSERT_EQ(changed.code, 0);
    EXPECT_NE(changed.output.find("resroot/ui/hero_"), std::string::npos);
    size_t built = 0;
    // Counts the occurrences, starting each search one character after the last hit. Exactly one
    // shows that the edit to the intro text rebuilt the hero bundle and nothing else.
    for (size_t at = changed.output.find(".ab built"); at != std::string::npos; at = changed.output.find(".ab built", at + 1)) ++built;
    EXPECT_EQ(built, 1u) << changed.output;
    // The renamed hero bundle replaces the old one in both folders: each holds exactly the bundles
    // its file list names.
    EXPECT_EQ(tree(tmp / "out" / "cdn").size(), before.size());
    for (const char* dir : {"cdn/and", "package/app/StreamingAssets"}) {
        const fs::path root = tmp / "out" / dir;
        std::set<std::string> listed, present;
        for (const auto& e : TamloFramework::Update::ReadFileList(readFile(root / "files.bytes"))) {
            if (e.key != "StreamingAssets") listed.insert(e.filePath());
        }
        // The comparison goes both ways: a stale bundle left on disk and a listed bundle that was
        // never written both make the sets differ.
        for (const auto& [path, bytes] : tree(root)) {
            if (path.size() > 3 && path.substr(path.size() - 3) == ".ab") present.insert(path);
        }
        if (root.filename() == "and") listed.insert("small_assets.ab");  // the plain copy beside them
        EXPECT_EQ(present, listed) << dir;
        size_t heroes = 0;
        // Each comparison adds 1 or 0, so the sum is the number of hero bundles present.
        for (const auto& path : present) heroes += path.rfind("resroot/ui/hero_", 0) == 0;
        EXPECT_EQ(heroes, 1u) << dir;
    }
}

TEST_F(PackTest, BrokenProjectsFailWithClearErrors) {
    // Writes a project with one resource and no scripts, so each case differs from the others
    // mainly in its pack.json.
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
    // This case and the next need an extra file besides pack.json, so they are prepared before the
    // table. Here it is a script that does not parse.
    fs::path syntax = project("syntax", R"({"bundles":[{"path":"UI/A"}]})");
    writeFile(syntax / "lua" / "MainGame" / "Broken.lua", "local x = = 1");
    // The pack.json is valid; the fault is a template that refers to an image no bundle contains.
    fs::path ref = project("ref", R"({"bundles":[{"path":"UI/A"}]})");
    writeFile(ref / "res" / "UI" / "A" / "t.template.json", R"({"name":"T","components":[{"type":"SpriteRenderer",
        "fields":{"sprite":{"asset":"Atlas/None/x.png"}}}]})");
    // Each text is the part of the message that names the real cause, so a build that failed for
    // some other reason would not pass.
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
        {"plainNames not a list", project("plain1", R"({"plainNames":"UI/A","bundles":[{"path":"UI/A"}]})"),
         "plainNames must be a list of bundle paths"},
        {"plainNames holding a number", project("plain2", R"({"plainNames":[1],"bundles":[{"path":"UI/A"}]})"),
         "plainNames must be a list of bundle paths"},
        // The copy is published under the name as written, so it must be a bundle's path exactly.
        {"plainNames in another case", project("plain3", R"({"plainNames":["ui/a"],"bundles":[{"path":"UI/A"}]})"),
         "plainNames entry ui/a is not the path of a listed bundle"},
        {"plainNames twice", project("plain4", R"({"plainNames":["UI/A","UI/A"],"bundles":[{"path":"UI/A"}]})"),
         "plainNames entry UI/A is listed twice"},
    };
    for (const auto& c : cases) {
        Result r = run("build --src " + c.root.string() + " --out " + (tmp / "out").string() + " --version 1.0.0.1");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << ": " << r.output;
    }
    // A malformed version number is an error with exit code 1, like a broken project.
    EXPECT_EQ(run("build --src x --out y --version nope").code, 1);
    Result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.output.find("tamlo-pack build"), std::string::npos);
    EXPECT_NE(help.output.find("plainNames"), std::string::npos);
    EXPECT_EQ(run("list " + (tmp / "nothing.ab").string()).code, 1);
}

// A one-bundle project with one script: the smallest thing the packer builds.
fs::path smallProject(const fs::path& root, const std::string& packJson) {
    // Calling it again for the same root overwrites these three files and leaves others in place.
    // Tests can therefore start with a placeholder pack.json and write the real one later.
    writeFile(root / "pack.json", packJson);
    writeFile(root / "res" / "UI" / "A" / "a.txt", "a");
    writeFile(root / "lua" / "MainGame" / "Base" / "Main.lua", "return 1\n");
    return root;
}

// Leaves the output folder alone, so building into the same one twice tests a rebuild.
Result buildProject(const fs::path& root, const fs::path& out, const std::string& extra = "") {
    return run("build --src " + root.string() + " --out " + out.string() + " --version 1.0.0.1 " + extra);
}

// Runs four builds into one output folder with different plainNames lists. Whatever an earlier
// build published must be replaced or removed by the next.
TEST_F(PackTest, PlainNamesPublishACopyOnTheContentServerThatRebuildsReplaceAndRemove) {
    const fs::path root = tmp / "p";
    const fs::path cdn = tmp / "out" / "cdn" / "and";
    const fs::path pkg = tmp / "out" / "package" / "app" / "StreamingAssets";
    // The list is pasted into pack.json as raw JSON, so callers pass the brackets and quotes
    // themselves. Both bundles are always declared; only the choice of plain copies changes.
    auto packWith = [&](const std::string& plainNames) {
        writeFile(root / "pack.json", R"({"plainNames":)" + plainNames + R"(,"bundles":[{"path":"UI/A"},{"path":"Mini"}]})");
        Result r = buildProject(root, tmp / "out");
        EXPECT_EQ(r.code, 0) << r.output;
        return r;
    };
    // Looks up the current hashed file name for a key in the content server's list, or gives ""
    // when the key is absent. It reads the list anew each time, since a rebuild changes the names.
    auto hashed = [&](const std::string& key) {
        for (const auto& e : TamloFramework::Update::ReadFileList(readFile(cdn / "files.bytes")))
            if (e.key == key) return e.filePath();
        return std::string();
    };
    // The .ab files of the content server that no file list names.
    auto unlisted = [&] {
        std::set<std::string> listed, out;
        for (const auto& e : TamloFramework::Update::ReadFileList(readFile(cdn / "files.bytes"))) listed.insert(e.filePath());
        for (const auto& [path, bytes] : tree(cdn))
            if (path.ends_with(".ab") && !listed.count(path)) out.insert(path);
        return out;
    };
    // The "{}" is only a placeholder; packWith writes the real project file before the first
    // build.
    smallProject(root, "{}");
    writeFile(root / "res" / "Mini" / "m.txt", "first");

    Result first = packWith(R"(["Mini"])");
    // The published copy keeps the spelling from pack.json, "Mini", while the hashed bundle uses
    // the lower-case "mini".
    EXPECT_NE(first.output.find("Mini.ab published, a copy of resroot/mini_"), std::string::npos) << first.output;
    const std::string firstName = hashed("resroot/mini");
    ASSERT_FALSE(firstName.empty());
    EXPECT_EQ(unlisted(), std::set<std::string>{"Mini.ab"});
    EXPECT_EQ(readFile(cdn / "Mini.ab"), readFile(cdn / firstName));
    // The plain copy belongs to the content server only and must not be shipped in the package.
    for (const auto& [path, bytes] : tree(pkg)) EXPECT_FALSE(path.ends_with("Mini.ab")) << "shipped: " << path;

    // Changed content renames the hashed bundle; the plain copy follows it.
    writeFile(root / "res" / "Mini" / "m.txt", "second");
    packWith(R"(["Mini"])");
    const std::string secondName = hashed("resroot/mini");
    // Has to differ before the next check makes sense: were the name unchanged, the old file would
    // rightly still be there.
    ASSERT_NE(secondName, firstName);
    EXPECT_FALSE(fs::exists(cdn / firstName));
    EXPECT_EQ(readFile(cdn / "Mini.ab"), readFile(cdn / secondName));
    EXPECT_EQ(unlisted(), std::set<std::string>{"Mini.ab"});

    // A copy no longer named goes; a path with folders keeps them.
    packWith(R"(["UI/A"])");
    EXPECT_FALSE(fs::exists(cdn / "Mini.ab"));
    EXPECT_EQ(unlisted(), std::set<std::string>{"UI/A.ab"});
    // The folder in "UI/A" is kept in the published path, with its case, while the key is looked
    // up as resroot/ui/a.
    EXPECT_EQ(readFile(cdn / "UI" / "A.ab"), readFile(cdn / hashed("resroot/ui/a")));
    packWith("[]");
    EXPECT_TRUE(unlisted().empty());
}

// A settings value of the kind games register for their data assets.
struct Tuning {
    int speed = 0;
    std::shared_ptr<Sprite> icon;
};

TEST_F(PackTest, DataAssetsPackWithTheirReferencesAndLoadThroughTheirTypesReader) {
    // The atlas folder is packed as sprites, so dot.png can be loaded as a Sprite and referred to
    // by the data asset in the other bundle.
    fs::path root = smallProject(tmp / "data", R"({"bundles":[{"path":"Atlas/A","sprites":{}},{"path":"Data/T"}]})");
    const auto png = readFile(kSample / "res" / "Atlas" / "Common" / "star.png");
    writeFile(root / "res" / "Atlas" / "A" / "dot.png", std::string(png.begin(), png.end()));
    writeFile(root / "res" / "Data" / "T" / "fast.data.json",
              R"({"type":"Tuning","fields":{"speed":7,"icon":{"asset":"Atlas/A/dot.png"}}})");
    // The packer accepts a type it has never heard of, as only the game knows its own types. The
    // gap shows later, when the client finds no reader for it.
    writeFile(root / "res" / "Data" / "T" / "odd.data.json", R"({"type":"NoSuchType","fields":{}})");
    Result r = buildProject(root, tmp / "out");
    ASSERT_EQ(r.code, 0) << r.output;

    // Registered in the test process after the packer has finished, so packing cannot depend on
    // it. The reader turns the JSON fields into a Tuning, or returns null and sets the error.
    DataTypes::registerType<Tuning>("Tuning", [](const nlohmann::json& f, const AssetResolver& resolve, std::string& error) {
        auto t = std::make_shared<Tuning>();
        t->speed = f.value("speed", 0);
        if (f.contains("icon")) {
            // The cast gives null when there is no resolver, when nothing is found, and when the
            // asset found is not a sprite, so a single check covers all three.
            t->icon = std::dynamic_pointer_cast<Sprite>(resolve ? resolve(f["icon"]["asset"].get<std::string>()) : nullptr);
            // The comma operator sets the error text and then returns an empty pointer in one
            // statement.
            if (!t->icon) return error = "no icon", std::shared_ptr<const Tuning>();
        }
        return std::shared_ptr<const Tuning>(t);
    });
    std::map<std::string, std::string> byKey;
    const fs::path pkg = tmp / "out" / "package" / "app" / "StreamingAssets";
    for (const auto& e : TamloFramework::Update::ReadFileList(readFile(pkg / "files.bytes"))) byKey[e.key] = e.filePath();
    // Opened before the data asset is loaded, because resolving its icon needs the atlas bundle.
    auto atlas = AssetBundle::loadFromFile((pkg / byKey["resroot/atlas/a"]).string());
    auto data = AssetBundle::loadFromFile((pkg / byKey["resroot/data/t"]).string());
    ASSERT_TRUE(atlas && data);
    auto fast = data->loadAsset<DataAsset>("fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->dataType(), "Tuning");
    auto t = fast->get<Tuning>();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->speed, 7);
    // Pointer equality: the icon is the atlas's own sprite object, not a second copy of it.
    EXPECT_EQ(t->icon, atlas->loadAsset<Sprite>("dot"));
    EXPECT_FALSE(fast->get<int>());                    // read back only as the type it was read as
    EXPECT_FALSE(data->loadAsset<DataAsset>("odd"));  // no reader for its type
    auto copy = std::dynamic_pointer_cast<DataAsset>(instantiateAsset(*fast));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->instanceId(), fast->instanceId());
    // The copy is a new asset with its own id but shares the value already read, so fields are not
    // parsed again.
    EXPECT_EQ(copy->get<Tuning>(), t);

    // The packer checks the shape every data file shares.
    struct Case {
        const char* text;
        const char* expected;
    } broken[] = {
        {R"({"fields":{}})", "names no data type"},
        {R"({"type":"","fields":{}})", "names no data type"},
        {R"({"type":"Tuning","fields":[1]})", "fields are not an object"},
        {R"([1,2])", "names no data type"},
        {R"({"type":"Tuning","fields":{"icon":{"asset":"Atlas/A/none.png"}}})", "unknown asset"},
    };
    int i = 0;
    for (const Case& c : broken) {
        // The counter gives each broken project a folder of its own, so no file from one case
        // affects the next.
        fs::path bad = smallProject(tmp / ("bad" + std::to_string(i++)), R"({"bundles":[{"path":"Data/T"}]})");
        writeFile(bad / "res" / "Data" / "T" / "x.data.json", c.text);
        Result b = buildProject(bad, tmp / "badout");
        EXPECT_EQ(b.code, 1) << c.text;
        EXPECT_NE(b.output.find(c.expected), std::string::npos) << c.text << ": " << b.output;
    }
}

TEST_F(PackTest, TheScriptMaskMustBeTheOneTheClientUnscramblesWith) {
    using TamloFramework::Utility::EncDecUtil;
    // The sample's mask file is the client's built-in mask.
    auto shipped = readFile(kSample / "lua_mask.txt");
    // Compares parsed tables instead of text, so the layout of the file does not matter.
    EXPECT_EQ(EncDecUtil::ParseMask(std::string(shipped.begin(), shipped.end())), EncDecUtil::DefaultMaskTable());

    EncDecUtil::Mask other = EncDecUtil::DefaultMaskTable();
    // Flips a single bit in the entry at index 77, the smallest possible difference. The message
    // must report that same index, counted from 0.
    other[77] ^= 1;
    // The same mask in upper case and, in the table below, with blanks around it: a different
    // spelling must not count as a different mask.
    std::string upper = EncDecUtil::FormatMask(EncDecUtil::DefaultMaskTable());
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string mask;
        bool packs;
        const char* firstDifference;
    };
    const Case cases[] = {
        {"the built-in mask written differently", "  " + upper + "\n\n", true, ""},
        {"one byte off", EncDecUtil::FormatMask(other), false, "first at byte 77"},
        {"all zeros", std::string(256, '0'), false, "first at byte 0"},
    };
    for (const auto& c : cases) {
        fs::path root = smallProject(tmp / "p", R"({"luaMask":"mask.txt","bundles":[{"path":"UI/A"}]})");
        writeFile(root / "mask.txt", c.mask);
        Result r = buildProject(root, tmp / "out");
        EXPECT_EQ(r.code, c.packs ? 0 : 1) << c.what << ": " << r.output;
        if (!c.packs) {
            // A wrong mask has to stop the build, since the client unscrambles with its built-in
            // one and could not read the scripts.
            EXPECT_NE(r.output.find("differs from the client's built-in script mask"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.firstDifference), std::string::npos) << c.what << ": " << r.output;
        }
        // Both folders go after each case, so the next build cannot reuse bundles made with
        // another mask.
        fs::remove_all(tmp / "p");
        fs::remove_all(tmp / "out");
    }
}

TEST_F(PackTest, FoldersDevicesAndOversizedInputsGetClearErrors) {
    fs::create_directories(tmp / "folder");
    // Sparse files: the size is refused before anything is read.
    const fs::path bigList = tmp / "big.bytes";
    std::ofstream(bigList).close();
    // Growing a file this way writes no data, so the test stays quick. One byte over the limit is
    // the smallest size that must be refused.
    fs::resize_file(bigList, tamlo::pack::kMaxTextInput + 1);
    fs::path bigScript = smallProject(tmp / "bigscript", R"({"bundles":[{"path":"UI/A"}]})");
    fs::resize_file(bigScript / "lua" / "MainGame" / "Base" / "Main.lua", tamlo::pack::kMaxTextInput + 1);
    fs::path bigPackJson = tmp / "bigpack";
    fs::create_directories(bigPackJson);
    std::ofstream(bigPackJson / "pack.json").close();
    fs::resize_file(bigPackJson / "pack.json", tamlo::pack::kMaxTextInput + 1);
    fs::path folderPackJson = tmp / "folderpack";
    // Creates a folder that is itself called pack.json.
    fs::create_directories(folderPackJson / "pack.json");

    struct Case {
        const char* what;
        std::string args;
        const char* expected;
    };
    const std::string out = " --out " + (tmp / "out").string() + " --version 1.0.0.1";
    // A device such as /dev/zero never reaches an end, so it has to be refused for what it is
    // before any reading begins.
    const Case cases[] = {
        {"list of a folder", "list " + (tmp / "folder").string(), "is a folder, not a file"},
        {"files of a folder", "files " + (tmp / "folder").string(), "is a folder, not a file"},
        {"list of a device", "list /dev/zero", "not a regular file"},
        {"files of a device", "files /dev/zero", "not a regular file"},
        {"files of a huge file", "files " + bigList.string(), "more than the limit of 67108864 bytes"},
        {"a huge script", "build --src " + bigScript.string() + out, "more than the limit of 67108864 bytes"},
        {"a huge pack.json", "build --src " + bigPackJson.string() + out, "more than the limit of 67108864 bytes"},
        {"pack.json is a folder", "build --src " + folderPackJson.string() + out, "is a folder, not a file"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.output;
        // The prefix shows that the tool reported the problem itself and did not end in some
        // uncontrolled way.
        EXPECT_NE(r.output.find("tamlo-pack: error: "), std::string::npos) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << ": " << r.output;
    }
}

TEST_F(PackTest, ReadInputCapsFilesAndPipesAtTheLimit) {
    writeFile(tmp / "ten", "0123456789");
    std::string error;
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with a limit of 9.
    // The result is an optional, so the comparison also requires that it holds a value.
    EXPECT_EQ(tamlo::pack::readInput((tmp / "ten").string(), 10, error), std::vector<uint8_t>(readFile(tmp / "ten")));
    EXPECT_FALSE(tamlo::pack::readInput((tmp / "ten").string(), 9, error));
    EXPECT_NE(error.find("more than the limit of 9 bytes"), std::string::npos) << error;
    EXPECT_FALSE(tamlo::pack::readInput((tmp / "none").string(), 9, error));
    EXPECT_NE(error.find("missing file"), std::string::npos) << error;

    // A pipe has no size: it is read up to the limit and no further, however much the writer offers.
    const fs::path fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);  // the writer outlives the reader that stopped at the limit
    // With a limit of 65536 bytes, 4096 fits and 1 << 22, which is 4194304, does not.
    for (size_t offered : {size_t{4096}, size_t{1} << 22}) {
        // The writer needs a thread of its own, because opening a named pipe waits until the other
        // end is opened too.
        std::thread writer([&] {
            std::ofstream w(fifo, std::ios::binary);
            std::string chunk(offered, 'z');
            w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));  // fails once the reader is gone
        });
        auto got = tamlo::pack::readInput(fifo.string(), 1 << 16, error);
        // Joined before any assertion: a failing ASSERT leaves the function, and destroying a
        // thread that was not joined ends the whole program.
        writer.join();
        if (offered <= (1u << 16)) {
            ASSERT_TRUE(got) << error;
            EXPECT_EQ(got->size(), offered);
        } else {
            EXPECT_FALSE(got);
            EXPECT_NE(error.find("more than the limit of 65536 bytes"), std::string::npos) << error;
        }
    }
}

TEST_F(PackTest, JsonNestedBeyondTheLimitIsRefusedNotRecursedInto) {
    // The outer object counts as the first level: nested(3) is {"name":"T","deep":[[]]}, one
    // object around two lists.
    auto nested = [](int depth) {
        // An object holding depth - 1 nested lists.
        return R"({"name":"T","deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    const int limit = tamlo::pack::kMaxJsonDepth;
    struct Case {
        const char* what;
        std::string file;
        std::string text;
        std::string extra;
        bool packs;
    };
    // The first two cases fix the exact bound, and the ones 50,000 deep would strain the stack of
    // a reader that recursed without a limit. In the string case, brackets and escaped quotes
    // inside strings must not be counted, or a harmless file would be refused.
    const Case cases[] = {
        {"a template at the limit", "res/UI/A/t.template.json", nested(limit), "", true},
        {"a template one past the limit", "res/UI/A/t.template.json", nested(limit + 1), "", false},
        {"a template 50,000 deep", "res/UI/A/t.template.json", nested(50000), "", false},
        {"brackets inside strings do not nest", "res/UI/A/s.scene.json",
         R"({"s":"\"[{)" + std::string(50000, '[') + R"(\\","t":"]"})", "", true},
        {"pack.json 50,000 deep", "pack.json", R"({"bundles":[{"path":"UI/A"}],"x":)" + std::string(50000, '[') +
                                                    std::string(50000, ']') + "}", "", false},
        {"the settings file 50,000 deep", "app_config.txt", nested(50000), "--web-url http://x/", false},
    };
    for (const auto& c : cases) {
        // The order of these writes matters. The plain project and an empty settings file come
        // first, then the case's own text replaces whichever file it names, which may be pack.json
        // itself.
        fs::path root = smallProject(tmp / "p", R"({"appConfig":"app_config.txt","bundles":[{"path":"UI/A"}]})");
        writeFile(root / "app_config.txt", "{}");
        writeFile(root / c.file, c.text);
        Result r = buildProject(root, tmp / "out", c.extra);
        // Only the first 300 characters are shown, in case the output repeats the very long input.
        EXPECT_EQ(r.code, c.packs ? 0 : 1) << c.what << ": " << r.output.substr(0, 300);
        if (!c.packs) {
            EXPECT_NE(r.output.find("nested deeper than " + std::to_string(limit) + " levels"), std::string::npos)
                << c.what << ": " << r.output.substr(0, 300);
        }
        fs::remove_all(tmp / "p");
        fs::remove_all(tmp / "out");
    }
}

TEST_F(PackTest, PathsLeavingTheProjectFolderAreRefused) {
    // Holds real resources, a script, a valid mask and a settings file. Were the location not
    // checked, these files would be found and usable, so a refusal cannot be put down to a missing
    // or broken file.
    const fs::path outside = tmp / "outside";
    writeFile(outside / "res" / "UI" / "A" / "secret.txt", "secret");
    writeFile(outside / "lua" / "MainGame" / "Base" / "Secret.lua", "return 'secret'\n");
    writeFile(outside / "mask.txt", TamloFramework::Utility::EncDecUtil::FormatMask(
                                         TamloFramework::Utility::EncDecUtil::DefaultMaskTable()));
    writeFile(outside / "app_config.txt", R"({"webUrl":"http://secret/"})");

    struct Case {
        const char* what;
        std::string packJson;
        // Runs after the basic project is written and before it is packed. The link cases use it
        // to create their symbolic links.
        std::function<void(const fs::path&)> prepare;
        // Null marks a case that must pack successfully.
        const char* expected;
    };
    auto none = [](const fs::path&) {};
    const std::string up = "../outside";  // the project is tmp/p
    // A bundle's source is relative to the resource folder, not the project: from tmp/p/res, two
    // steps up are needed to reach tmp/outside. By the same rule "./../res/UI/A" leaves the
    // resource folder but ends up inside the project, so it is allowed.
    const Case cases[] = {
        {"resRoot up", R"({"resRoot":")" + up + R"(/res","bundles":[{"path":"UI/A"}]})", none, "leaves the project folder"},
        {"resRoot absolute", R"({"resRoot":")" + (outside / "res").string() + R"(","bundles":[{"path":"UI/A"}]})", none,
         "must be a path relative to the project folder"},
        {"bundle source up", R"({"bundles":[{"path":"UI/A","source":"../../outside/res/UI/A"}]})", none,
         "leaves the project folder"},
        {"bundle source absolute", R"({"bundles":[{"path":"UI/A","source":")" + (outside / "res/UI/A").string() + R"("}]})",
         none, "must be a path relative to the project folder"},
        {"luaRoot far up", R"({"luaRoot":"../../../../../../../..","bundles":[{"path":"UI/A"}]})", none,
         "leaves the project folder"},
        {"luaMask up", R"({"luaMask":")" + up + R"(/mask.txt","bundles":[{"path":"UI/A"}]})", none,
         "leaves the project folder"},
        {"appConfig absolute", R"({"appConfig":")" + (outside / "app_config.txt").string() + R"(","bundles":[{"path":"UI/A"}]})",
         none, "must be a path relative to the project folder"},
        {"appConfig through a link", R"({"appConfig":"cfg.txt","bundles":[{"path":"UI/A"}]})",
         [&](const fs::path& root) { fs::create_symlink(outside / "app_config.txt", root / "cfg.txt"); },
         "leaves the project folder"},
        {"resRoot is a link", R"({"resRoot":"linked","bundles":[{"path":"UI/A"}]})",
         [&](const fs::path& root) { fs::create_directory_symlink(outside / "res", root / "linked"); },
         "leaves the project folder"},
        {"a resource file is a link", R"({"bundles":[{"path":"UI/A"}]})",
         [&](const fs::path& root) { fs::create_symlink(outside / "res/UI/A/secret.txt", root / "res/UI/A/s.txt"); },
         "leaves the project folder"},
        {"a script is a link", R"({"bundles":[{"path":"UI/A"}]})",
         [&](const fs::path& root) {
             fs::create_symlink(outside / "lua/MainGame/Base/Secret.lua", root / "lua/MainGame/Base/Secret.lua");
         },
         "leaves the project folder"},
        {"a link that stays inside", R"({"appConfig":"cfg.txt","bundles":[{"path":"UI/A","source":"./../res/UI/A"}]})",
         [&](const fs::path& root) {
             writeFile(root / "config" / "app_config.txt", "{}");
             // The target of a relative link is resolved from the folder that holds the link, so
             // this one stays in the project.
             fs::create_symlink("config/app_config.txt", root / "cfg.txt");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        fs::path root = smallProject(tmp / "p", c.packJson);
        c.prepare(root);
        Result r = buildProject(root, tmp / "out");
        if (c.expected) {
            EXPECT_EQ(r.code, 1) << c.what << ": " << r.output;
            EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << ": " << r.output;
        } else {
            EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
        }
        // Removing the project deletes the links themselves and not what they point to, so the
        // outside folder is intact for the next case.
        fs::remove_all(tmp / "p");
        fs::remove_all(tmp / "out");
    }
}

}  // namespace
