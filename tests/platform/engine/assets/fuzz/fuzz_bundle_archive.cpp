// Fuzz target: whole bundle archives, opened, every entry read and decoded as its asset type.
// Under libFuzzer a custom mutator keeps the zip structure: it changes one member (or the index,
// or the member list) and rebuilds the archive, so mutations stay near valid bundles. Now and then
// it mutates the raw bytes, so the archive reader itself is explored too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle_zip.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/bundle_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine;
    std::string error;
    auto archive = BundleArchive::open(std::vector<uint8_t>(data, data + size), error, 1 << 20);
    if (!archive) return 0;
    for (const auto& e : archive->index().entries) {
        auto bytes = archive->read(e.file, error);
        if (!bytes) continue;
        (void)decodeAsset(e, std::move(*bytes), nullptr, error);
    }
    return 0;
}

#ifdef TAMLO_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// A fresh index naming the archive's members with types drawn at random: every entry resolves,
// so the decoders see the member bytes.
std::string randomIndex(const std::vector<bundle_zip::Member>& members, std::mt19937& rng) {
    static const char* kTypes[] = {"TextAsset", "Texture", "Sprite", "Material", "Shader", "AudioClip",
                                   "Font", "SkeletonData", "Template", "Scene", "AssetBundleManifest"};
    nlohmann::ordered_json j;
    j["format"] = 1;
    j["bundle"] = "fuzz.ab";
    j["assets"] = nlohmann::json::array();
    int n = 0;
    for (const auto& m : members) {
        if (m.name == "bundle.json") continue;
        nlohmann::ordered_json a;
        a["path"] = "assets/f" + std::to_string(n);
        a["name"] = "f" + std::to_string(n++);
        a["type"] = kTypes[rng() % (sizeof kTypes / sizeof kTypes[0])];
        a["file"] = m.name;
        if (a["type"] == "Sprite" && rng() % 2)
            a["sprite"] = {{"rect", {rng() % 4, rng() % 4, 1 + rng() % 4, 1 + rng() % 4}}};
        j["assets"].push_back(a);
    }
    // A renamed member may carry bytes that are no UTF-8; the index then names a near miss.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::mt19937 rng(seed);
    auto members = bundle_zip::read(data, size);
    if (!members || members->empty() || rng() % 10 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    auto& list = *members;
    switch (rng() % 8) {
        case 0: {  // rename a member (the index may then miss it)
            auto& m = list[rng() % list.size()];
            std::vector<uint8_t> name(m.name.begin(), m.name.end());
            name.resize(name.size() + 8);
            name.resize(LLVMFuzzerMutate(name.data(), name.size() - 8, name.size()));
            m.name.assign(name.begin(), name.end());
            if (m.name.empty() || m.name.find('\0') != std::string::npos) m.name = "x";
            break;
        }
        case 1:  // drop a member
            list.erase(list.begin() + std::ptrdiff_t(rng() % list.size()));
            break;
        case 2:  // a copy of a member under a new name
            if (list.size() < 16) list.push_back({"copy" + std::to_string(rng() % 100), list[rng() % list.size()].data});
            break;
        case 3: {  // a new index over the members there are
            std::string text = randomIndex(list, rng);
            bool found = false;
            for (auto& m : list)
                if (m.name == "bundle.json") m.data.assign(text.begin(), text.end()), found = true;
            if (!found) list.insert(list.begin(), {"bundle.json", std::vector<uint8_t>(text.begin(), text.end())});
            break;
        }
        default: {  // mutate one member's bytes (the index among them)
            auto& m = list[rng() % list.size()];
            const size_t old = m.data.size();
            const size_t room = std::max<size_t>(old * 2, 64);
            m.data.resize(room);
            m.data.resize(LLVMFuzzerMutate(m.data.data(), old, room));
            break;
        }
    }
    auto bytes = bundle_zip::write(list, rng() % 2 == 0);
    if (!bytes || bytes->size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, bytes->data(), bytes->size());
    return bytes->size();
}
#endif
