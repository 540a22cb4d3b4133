// Word files served to the real resource manager from a folder: each request answers one frame
// later, as a bundle fetch would; a missing file fails the way a missing bundle does (the
// resource manager then never calls back). Names in `held` wait until releaseHeld().
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/resources/loader_base.h"
#include "framework/resources/resource_manager.h"
#include "framework/text/word_filter.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/scene_object.h"

namespace tamlo::test {

class FolderLoader : public TamloFramework::Loader::LoaderBase {
public:
    explicit FolderLoader(std::filesystem::path folder) : root(std::move(folder)) {}

    engine::Routine GetAB(TamloFramework::Loader::LoadRequest d, Success, Fail fail) override {
        requests.push_back(d->abPath);
        co_await engine::nextFrame();
        if (held.count(d->abName)) {
            waiting.push_back(std::move(d));
            co_return;
        }
        deliver(std::move(d), fail);
    }

    void Unload(std::string abPath, const std::string& abName, bool sure) override {
        unloads.emplace_back(abPath, abName, sure);
        LoaderBase::Unload(std::move(abPath), abName, sure);
    }

    void releaseHeld() {
        held.clear();
        std::vector<TamloFramework::Loader::LoadRequest> ready;
        ready.swap(waiting);
        for (auto& d : ready) deliver(std::move(d), {});
    }

    std::filesystem::path root;
    std::set<std::string> held;
    std::vector<std::string> requests;
    std::vector<std::tuple<std::string, std::string, bool>> unloads;

private:
    void deliver(TamloFramework::Loader::LoadRequest d, const Fail& fail) {
        std::ifstream in(root / d->abPath, std::ios::binary);
        if (!in) {
            if (fail) fail(std::move(d), "no file " + d->abPath);
            return;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto asset = std::make_shared<engine::TextAsset>(d->abName, std::move(bytes));
        onLoadAsyncComp(std::move(d), std::move(asset));
    }

    std::vector<TamloFramework::Loader::LoadRequest> waiting;
};

// Puts a resource manager with a FolderLoader on a fresh object; word files go under
// folder/Data/Txt/.
class WordFiles {
public:
    WordFiles(std::filesystem::path folder, engine::SceneObject* host) : folder_(std::move(folder)) {
        using TamloFramework::Manager::ResourceManager;
        ResourceManager::sLoaderFactory = [this] {
            auto l = std::make_unique<FolderLoader>(folder_);
            loader = l.get();
            return l;
        };
        manager = host->addComponent<ResourceManager>();
        ResourceManager::sLoaderFactory = {};
    }
    ~WordFiles() { engine::AssetStore::clear(); }

    void write(const std::string& name, const std::string& text) {
        const auto p = folder_ / "Data" / "Txt" / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    FolderLoader* loader = nullptr;
    TamloFramework::Manager::ResourceManager* manager = nullptr;

private:
    std::filesystem::path folder_;
};

}  // namespace tamlo::test
