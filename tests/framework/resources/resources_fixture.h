// Fixture for resource tests: small bundles written with the engine's bundle writer into the data
// folder (extracted mode) and into a content folder reached by a file URL (server mode), with the
// manifest bundle "StreamingAssets" listing them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/core/util.h"
#include "framework/resources/asset_bundle_loader.h"
#include "framework/resources/pool_manager.h"
#include "framework/resources/resource_manager.h"
#include "framework/update/formats/enc_dec_util.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/engine.h"
#include "platform/lua/file_reader.h"

namespace tamlo::test {

struct AssetSpec {
    std::string path;  // full lower-case asset path
    std::string name;  // short name
    engine::AssetType type = engine::AssetType::TextAsset;
    std::string data;
};

class ResourcesFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        resetResources();
        content_ = dataDir() / "content";
        manifest_ = std::make_shared<engine::AssetBundleManifest>();
    }
    void TearDown() override {
        CoreFixture::TearDown();
        resetResources();
    }

    static void resetResources() {
        using namespace TamloFramework;
        Manager::ResourceManager::sLoaderFactory = {};
        Manager::ResourceManager::sScriptFilesOnly = false;
        Pool::PoolManager::instance()->Clear();
        lua::FileReader::instance().searchBundles().clear();
        Loader::AssetBundleLoader::mAssetBundleHashDict.clear();
        Loader::AssetBundleLoader::mAssetBundleManifest.reset();
        Define::AppConst::IsiPhone = Define::AppConst::IsiPad = false;
        for (auto& b : engine::AssetBundle::allLoaded()) b->unload(true);
        engine::AssetStore::clear();
    }

    // Extracted mode reads the data folder; server mode the content folder through a file URL.
    void useMode(bool extracted) {
        auto info = TamloFramework::Define::AppRunTimeInfo::Defaults();
        info.abExtract = extracted;
        info.webUrl = "file://" + content_.string() + "/";
        TamloFramework::Define::AppConst::SetRuntimeInfo(info);
    }

    // Writes a bundle under its hashed name to both folders and lists it in the manifest.
    std::string addBundle(const std::string& key, const std::vector<AssetSpec>& assets,
                          std::vector<std::string> dependencies = {}) {
        engine::BundleWriter writer(key);
        for (const AssetSpec& a : assets) {
            engine::BundleEntry e;
            e.path = a.path;
            e.name = a.name;
            e.type = a.type;
            e.file = a.path;
            writer.add(e, std::vector<uint8_t>(a.data.begin(), a.data.end()));
        }
        std::string error;
        auto bytes = writer.finish(error);
        EXPECT_TRUE(bytes) << error;
        const engine::Hash128 hash = engine::Hash128::md5(bytes->data(), bytes->size());
        const std::string name = key + "_" + hash.toString() + ".ab";
        writeBoth(name, std::string(bytes->begin(), bytes->end()));
        EXPECT_TRUE(manifest_->addBundle({name, hash, std::move(dependencies)})) << name;
        return name;
    }

    // A script bundle: scripts by path below lua/ (lower case), scrambled as the packer writes them.
    std::string addLuaBundle(const std::string& key, const std::vector<std::pair<std::string, std::string>>& scripts) {
        std::vector<AssetSpec> assets;
        for (const auto& [path, source] : scripts) {
            std::vector<uint8_t> bytes(source.begin(), source.end());
            TamloFramework::Utility::EncDecUtil::Enc(bytes);
            const std::string assetPath = "assets/lua/" + path + ".bytes";
            assets.push_back({assetPath, path.substr(path.rfind('/') + 1), engine::AssetType::TextAsset,
                              std::string(bytes.begin(), bytes.end())});
        }
        return addBundle(key, assets);
    }

    // The manifest bundle from the bundles added so far.
    void writeManifest() {
        engine::BundleWriter writer("StreamingAssets");
        engine::BundleEntry e;
        e.path = "assetbundlemanifest";
        e.name = "AssetBundleManifest";
        e.type = engine::AssetType::AssetBundleManifest;
        e.file = e.path;
        const std::string json = manifest_->toJson();
        writer.add(e, std::vector<uint8_t>(json.begin(), json.end()));
        std::string error;
        auto bytes = writer.finish(error);
        ASSERT_TRUE(bytes) << error;
        writeBoth("StreamingAssets", std::string(bytes->begin(), bytes->end()));
    }

    void writeBoth(const std::string& name, const std::string& bytes) {
        for (const std::filesystem::path& dir :
             {std::filesystem::path(TamloFramework::Utility::Util::DataPath()), content_ / "and"}) {
            std::filesystem::create_directories((dir / name).parent_path());
            std::ofstream(dir / name, std::ios::binary) << bytes;
        }
    }
    void removeBoth(const std::string& name) {
        std::filesystem::remove(std::filesystem::path(TamloFramework::Utility::Util::DataPath()) / name);
        std::filesystem::remove(content_ / "and" / name);
    }

    TamloFramework::Manager::ResourceManager* startManager() {
        return make("Root")->addComponent<TamloFramework::Manager::ResourceManager>();
    }
    TamloFramework::Loader::AssetBundleLoader* bundleLoader() {
        auto* rm = TamloFramework::Manager::ResourceManager::instance();
        return rm ? dynamic_cast<TamloFramework::Loader::AssetBundleLoader*>(rm->loader()) : nullptr;
    }

    // Steps until `done` holds; false after `limit` frames (a hang shows as a failure, not a stall).
    template <class F>
    bool stepUntil(F done, int limit = 60) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            step();
        }
        return done();
    }

    // Script calls the loader makes, by dotted name.
    void recordScriptCalls() {
        TamloFramework::CoreHooks::luaCall = [this](const std::string& name, const std::vector<lua::Value>&) {
            scriptCalls.push_back(name);
            return std::optional<std::vector<lua::Value>>(std::vector<lua::Value>{});
        };
    }

    std::filesystem::path content_;
    std::shared_ptr<engine::AssetBundleManifest> manifest_;
    std::vector<std::string> scriptCalls;
};

inline const char* kTemplateJson = R"({"name": "Hero"})";
inline const char* kMaterialJson = R"({"shader": "Sprites/Default"})";

}  // namespace tamlo::test
