// Writes the seed corpus of fuzz_bundle_archive: small valid bundles, built with the bundle writer
// from the sample content, one per asset kind and a few mixed ones.
//   make_bundle_seeds OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/assets/bundle_format.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {
// Loads sample files into a table of assets, then writes bundles from it into the output
// directory: an empty one, one for each table row, and one mixing several kinds. Every bundle goes
// through the same lambda, which turns rows into bundle entries, lets the writer build the archive
// and saves the bytes. A bundle that cannot be built is reported and makes the exit code nonzero,
// but the remaining ones are still attempted.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// One row of the seed table. The path serves both as the asset path and as the member name inside
// the archive; the name also becomes the output file's name.
struct Asset {
    const char* path;
    const char* name;
    AssetType type;
    std::vector<uint8_t> data;
    // Rows that give no settings keep the defaults; only the sprite row sets a rectangle.
    SpriteSettings sprite{};
};
}  // namespace

// Exits with 2 on wrong usage, 1 if some bundle could not be built and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) return std::fputs("usage: make_bundle_seeds OUT_DIR\n", stderr), 2;
    const fs::path res = fs::path(TAMLO_SOURCE_DIR) / "content/sample/res";
    const fs::path out = argv[1];
    fs::create_directories(out);
    SpriteSettings cut;
    // Position first, then size: a 2 by 2 cut from the corner at (0, 0).
    cut.rect = std::array<float, 4>{0, 0, 2, 2};
    // The mixed bundle below picks rows by index, so inserting or reordering rows changes what it
    // holds.
    std::vector<Asset> all = {
        {"assets/a/intro.txt", "intro", AssetType::TextAsset, readFile(res / "UI/Hero/HeroIntro.txt")},
        {"assets/a/star.png", "star", AssetType::Texture, readFile(res / "Atlas/Common/star.png")},
        {"assets/a/panel.png", "panel", AssetType::Sprite, readFile(res / "Atlas/Common/panel.png"), cut},
        {"assets/a/glow.mat.json", "glow", AssetType::Material, readFile(res / "Material/Common/Glow.mat.json")},
        {"assets/a/default.shader", "default", AssetType::Shader, readFile(res / "Shader/SpritesDefault.shader")},
        {"assets/a/click.wav", "click", AssetType::AudioClip, readFile(res / "Sound/UI/click.wav")},
        {"assets/a/hero.skel.json", "hero", AssetType::SkeletonData,
         text(R"({"skeleton":{"spine":"3.8"},"bones":[{"name":"root"}],"slots":[],"animations":{}})")},
        {"assets/a/hero.template.json", "Hero", AssetType::Template, readFile(res / "UI/Hero/Hero.template.json")},
        {"assets/a/town.scene.json", "Town", AssetType::Scene, readFile(res / "Scene/Town/Town.scene.json")},
        {"assets/a/manifest", "AssetBundleManifest", AssetType::AssetBundleManifest,
         readFile(fs::path(TAMLO_SOURCE_DIR) / "tests/platform/engine/assets/fuzz/corpus_bundle_index/manifest.json")},
    };
    // The assets are passed as pointers into the table, so their bytes are not duplicated just to
    // choose a selection.
    auto write = [&](const std::string& file, const std::vector<const Asset*>& assets) {
        BundleWriter w("fuzz.ab");
        for (const Asset* a : assets) {
            BundleEntry e;
            e.path = a->path;
            e.file = a->path;
            e.name = a->name;
            e.type = a->type;
            e.sprite = a->sprite;
            w.add(e, a->data);
        }
        std::string error;
        auto bytes = w.finish(error);
        if (!bytes) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
            return false;
        }
        // The temporary stream is flushed and closed at the end of this statement.
        std::ofstream(out / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                         std::streamsize(bytes->size()));
        return true;
    };
    // A bundle with an index but no assets is a seed too.
    bool ok = write("empty.ab", {});
    // The call stands left of && so that an earlier failure does not short-circuit the later
    // writes.
    for (const auto& a : all) ok = write(std::string(a.name) + ".ab", {&a}) && ok;
    // Rows 0, 1, 2 and 5: the text, the texture, the sprite and the audio clip.
    ok = write("mixed.ab", {&all[0], &all[1], &all[2], &all[5]}) && ok;
    return ok ? 0 : 1;
}
