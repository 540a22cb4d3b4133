/*
 * Packs a project folder, described by its pack.json, into a tree for the content server and a
 * tree for the installed client. build() runs the stages in a fixed order: it collects resource
 * bundles, resolves references inside their JSON, adds the script bundles, then builds each bundle
 * or reuses its cached file. The Bundle objects carry the state from stage to stage, and the
 * manifest, file lists and version files come last because they need the final hashes. Helpers
 * stop the work by throwing Failure, which build() turns into a false result and an error text.
 * Input bytes enter through readInput, which enforces a size limit.
 */
#include "tools/pack/packer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "framework/update/formats/enc_dec_util.h"
#include "framework/update/formats/file_list.h"
#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/bundle_format.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace fs = std::filesystem;
using engine::AssetType;
using engine::BundleEntry;
using engine::Hash128;
using engine::toLowerAscii;
using nlohmann::ordered_json;
using TamloFramework::Utility::EncDecUtil;

namespace tamlo::pack {

namespace {

// Bump when the produced bytes change for the same input, so cached bundles are rebuilt.
constexpr int kBuilderRevision = 1;
// Lives in the output folder and maps each bundle key to three digests: of its inputs, of its
// file's bytes and the one used in its file name.
constexpr const char* kCacheFile = ".tamlo-pack-cache.json";
// Serves as the bundle key and as the file name. The manifest is written without a hash in its
// name, so it can be found before any hashed name is known.
constexpr const char* kManifestBundle = "StreamingAssets";

// Not derived from std::exception, so build() needs a catch clause of its own for it beside the
// one for library errors.
struct Failure {
    std::string message;
};

// Bridges the two error styles: readInput reports through a string and an empty optional, while
// the packing code expects a throw. Callers with other needs pass their own limit, as readText and
// the cache lookup do.
std::vector<uint8_t> readBytes(const fs::path& p, uint64_t limit = kMaxFileInput) {
    std::string error;
    auto bytes = readInput(p.string(), limit, error);
    if (!bytes) throw Failure{error};
    return std::move(*bytes);
}

std::string readText(const fs::path& p) {
    std::vector<uint8_t> bytes = readBytes(p, kMaxTextInput);
    return {bytes.begin(), bytes.end()};
}

// The deepest nesting of objects and lists in JSON text, counted without parsing (brackets inside
// strings do not count), so over-deep input is refused before anything walks it recursively.
int jsonDepth(std::string_view text) {
    // For {"a":[1]} the brace raises depth to 1 and the bracket to 2, so the result is 2. A stray
    // closing bracket can push depth below zero, but such text is not valid JSON and the parser
    // stops at it.
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and the brackets after it are still taken as text.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// JSON text of `where`, nested at most kMaxJsonDepth deep; a discarded value when it does not parse.
ordered_json parseJson(const std::string& text, const std::string& where) {
    if (jsonDepth(text) > kMaxJsonDepth) {
        throw Failure{where + " is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
    }
    // The false switches off parse exceptions, so each caller has to test is_discarded() before
    // using the value. That lets project files fail with their own message while a damaged cache
    // is merely ignored.
    return ordered_json::parse(text, nullptr, false);
}

// Whether `path`, with "..", "." and symbolic links resolved, lies inside the folder `realRoot`
// (itself already resolved).
bool insideFolder(const fs::path& realRoot, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist, so a missing folder is
    // reported later as missing and not as lying outside.
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto r = realRoot.begin();
    for (auto it = real.begin(); r != realRoot.end(); ++r, ++it) {
        // Compares whole path components, not characters: with the root /work/game, the path
        // /work/game2/a fails at game2 although the text starts the same. The root itself counts
        // as inside.
        if (it == real.end() || *it != *r) return false;
    }
    return true;
}

// Replaces any existing file and creates missing parent folders, which bundle keys with slashes in
// them depend on.
void writeBytes(const fs::path& p, const void* data, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffered data, so the stream is tested only afterwards; a full disk may
    // show up no earlier than here.
    out.close();
    if (!out) throw Failure{"cannot write " + p.string()};
}
void writeBytes(const fs::path& p, const std::vector<uint8_t>& b) { writeBytes(p, b.data(), b.size()); }
void writeText(const fs::path& p, const std::string& s) { writeBytes(p, s.data(), s.size()); }

bool validVersion(const std::string& v) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = v.find('.', start);
        std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts >= 2 && parts <= 4;
}

// Compares exact characters; a caller that wants to ignore case lowers the text first, as classify
// does.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Files of a source folder, sorted, without hidden files and ".meta" companions. With `realRoot`,
// a file that is a link to somewhere outside that folder is an error.
std::vector<fs::path> sourceFiles(const fs::path& dir, const fs::path* realRoot = nullptr) {
    std::vector<fs::path> out;
    // A missing folder gives an empty list, not an error, so a project without a script folder can
    // still be packed. Resource bundles check for their folder before calling this.
    if (!fs::is_directory(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Keeps the iterator out of a hidden folder, so nothing below it is listed either;
            // skipping the entry alone would still descend into it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !endsWith(name, ".meta")) {
            // is_regular_file follows links, so a link to an outside file would otherwise pass as
            // a source. Linked folders are not entered, as the iterator does not follow them by
            // default.
            if (realRoot && !insideFolder(*realRoot, it->path())) {
                throw Failure{it->path().string() + " leaves the project folder"};
            }
            out.push_back(fs::relative(it->path(), dir));
        }
    }
    // Directory listings come in no fixed order. Sorting on the forward-slash form fixes the order
    // of assets in a bundle, and with it the bundle's bytes and its input digest.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.generic_string() < b.generic_string();
    });
    return out;
}

struct TypeRule {
    // Must be lower case, since it is compared with a lowered file name.
    std::string_view suffix;
    AssetType type;
};
// The first matching rule wins. No suffix here is the ending of another, so the order is free for
// now; a shorter one such as ".json" would have to come after the longer ones that end in it. At
// present a plain .json file matches none and becomes a text asset.
constexpr TypeRule kTypeRules[] = {
    {".template.json", AssetType::Template}, {".scene.json", AssetType::Scene},
    {".mat.json", AssetType::Material},      {".skel.json", AssetType::SkeletonData},
    {".data.json", AssetType::Data},
    {".png", AssetType::Texture},            {".jpg", AssetType::Texture},
    {".wav", AssetType::AudioClip},          {".ogg", AssetType::AudioClip},
    {".ttf", AssetType::Font},               {".otf", AssetType::Font},
    {".shader", AssetType::Shader},
};

// The asset type and short name of a source file.
std::pair<AssetType, std::string> classify(const std::string& fileName, bool sprites) {
    const std::string lower = toLowerAscii(fileName);
    for (const auto& r : kTypeRules) {
        // The name must be longer than the suffix, so the short name is never empty.
        if (endsWith(lower, r.suffix) && lower.size() > r.suffix.size()) {
            // Only textures react to the sprites switch; other files in the same bundle keep their
            // type.
            AssetType t = r.type == AssetType::Texture && sprites ? AssetType::Sprite : r.type;
            // Cuts the original spelling and not the lowered one, so "Icon.PNG" gives the short
            // name "Icon".
            return {t, fileName.substr(0, fileName.size() - r.suffix.size())};
        }
    }
    size_t dot = fileName.find_last_of('.');
    // Only the last extension goes: "a.b.txt" becomes "a.b". A name without a dot, or with its
    // only dot in front, is kept whole.
    return {AssetType::TextAsset, dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot)};
}

struct PendingAsset {
    BundleEntry entry;
    // What goes into the bundle. It starts as the bytes of the source file; parsed JSON replaces
    // it with rewritten text, and scripts are stored already scrambled.
    std::vector<uint8_t> data;
    fs::path source;
    std::optional<ordered_json> json;  // templates, scenes, materials: references rewritten later
};

// Filled in stages: the collectors set key and assets, reference resolving adds dependencyKeys,
// and the build loop sets bytes and then hash.
struct Bundle {
    std::string key;  // resroot/ui/main, lua/lua_maingame_base
    std::string path;  // as pack.json names it (UI/Main); empty for script bundles
    // When pack.json gives one, it takes the place of the content hash in the file name, so the
    // name stays the same when the content changes.
    std::optional<Hash128> fixedHash;
    // False keeps the bundle out of the installer's folder and file list; the content server still
    // gets it.
    bool ship = true;
    std::vector<PendingAsset> assets;
    // Holds keys and not file names, because the hashes that complete the names are not known
    // while references are resolved.
    std::set<std::string> dependencyKeys;
    std::vector<uint8_t> bytes;
    Hash128 hash;
    bool reused = false;
    // Meaningful only once hash is set.
    std::string name() const { return key + "_" + hash.toString() + ".ab"; }
};

// Script naming, the inverse of the script loader's: entry name, asset path and bundle.
struct ScriptPlace {
    std::string entry, assetPath, bundle;
};
// Scripts below the three normal folders keep their path and get one bundle per folder:
// "UI/Login/View.lua" gives the entry "ui/login/view.lua.bytes" in "lua_ui_login". The rest are
// flattened: "Message/a/b.lua" gives "a_b.lua.bytes" below "assets/lua/message/" in "lua_message",
// and "common/util.lua" gives "common_util.lua.bytes" in plain "lua".
ScriptPlace placeScript(const std::string& relative) {
    static const char* normalFolders[] = {"maingame/", "rmiengine/", "ui/"};
    const std::string name = toLowerAscii(relative);
    bool normal = std::any_of(std::begin(normalFolders), std::end(normalFolders),
                              [&](const char* f) { return name.rfind(f, 0) == 0; });
    std::string prefix = !normal && name.rfind("message/", 0) == 0 ? "message/" : "";
    std::string entry;
    if (normal) {
        entry = name;
    } else {
        entry = name.substr(prefix.size());
        // Flattening can make two files meet, as "a/b.lua" and "a_b.lua" do; collectLuaBundles
        // refuses such a pair.
        std::replace(entry.begin(), entry.end(), '/', '_');
    }
    if (!endsWith(entry, ".lua")) entry += ".lua";
    entry += ".bytes";
    std::string bundle = "lua";
    if (normal) {
        // A slash is sure to be found, since a normal name starts with a folder prefix that ends
        // in one. The file name is dropped and only the folder names the bundle.
        std::string folder = name.substr(0, name.find_last_of('/'));
        std::replace(folder.begin(), folder.end(), '/', '_');
        bundle += "_" + folder;
    } else if (!prefix.empty()) {
        bundle += "_message";
    }
    return {entry, "assets/lua/" + prefix + entry, bundle};
}

// Loads the script without running it, so a syntax error stops the packing here and not in the
// client.
void checkLuaSyntax(const std::string& source, const std::string& chunkName) {
    lua_State* L = luaL_newstate();
    if (!L) throw Failure{"cannot start the Lua parser"};
    // The leading "@" tells Lua that the chunk name is a file name, so its messages start with the
    // script's path and line.
    int rc = luaL_loadbuffer(L, source.data(), source.size(), ("@" + chunkName).c_str());
    // Copied into a std::string before lua_close, which frees the text owned by the Lua state.
    std::string message = rc != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_close(L);
    if (rc != 0) throw Failure{"Lua syntax error: " + message};
}

struct Project {
    fs::path root;
    fs::path realRoot;  // `root` with links resolved: every input must lie below it
    ordered_json config;
};

// A folder or file named by pack.json, relative to `base` (the project folder or one inside it). It
// must stay inside the project folder: an absolute path, ".." or a link that leads out is refused.
fs::path projectPath(const Project& p, const fs::path& base, const std::string& value, const std::string& key) {
    const fs::path relative(value);
    // Tested before joining, because base / relative drops base altogether when the right side is
    // absolute.
    if (relative.has_root_path()) {
        throw Failure{"pack.json: " + key + " " + value + " must be a path relative to the project folder"};
    }
    fs::path full = base / relative;
    // The limit is the project folder and not base: with the base "res", "../shared" is accepted
    // while "../../x" is refused.
    if (!insideFolder(p.realRoot, full)) throw Failure{"pack.json: " + key + " " + value + " leaves the project folder"};
    return full;
}

// Rewrites every {"asset": "Resource/Path/file.ext"} below `j` to the full asset path and records
// the bundle holding it; an unknown asset is an error.
void resolveReferences(ordered_json& j, const std::map<std::string, std::string>& assetBundle, const std::string& owner,
                       std::set<std::string>& deps, const std::string& where) {
    if (j.is_object()) {
        auto it = j.find("asset");
        // Only an object whose single member is a string named "asset" is a reference. With a
        // second member it is ordinary data, and its values are walked like any others.
        if (it != j.end() && it->is_string() && j.size() == 1) {
            std::string ref = toLowerAscii(it->get<std::string>());
            // "UI/Main/Icon.png" becomes "assets/resroot/ui/main/icon.png", the form that
            // collectResourceBundles gives to entry paths; a full path is only lowered.
            if (ref.rfind("assets/", 0) != 0) ref = "assets/resroot/" + ref;
            auto found = assetBundle.find(ref);
            if (found == assetBundle.end()) {
                throw Failure{where + ": reference to the unknown asset " + it->get<std::string>()};
            }
            *it = ref;
            // A bundle does not depend on itself, and the set merges repeated references to the
            // same bundle.
            if (found->second != owner) deps.insert(found->second);
            return;
        }
        for (auto& [k, v] : j.items()) resolveReferences(v, assetBundle, owner, deps, where);
    } else if (j.is_array()) {
        for (auto& v : j) resolveReferences(v, assetBundle, owner, deps, where);
    }
}

}  // namespace
}  // namespace tamlo::pack

namespace tamlo::pack {
namespace {

Project loadProject(const fs::path& root) {
    Project p;
    p.root = root;
    const fs::path packJson = root / "pack.json";
    p.config = parseJson(readText(packJson), packJson.string());
    if (p.config.is_discarded() || !p.config.is_object()) throw Failure{packJson.string() + " is not a JSON object"};
    // Must be set before the first projectPath call, which the mask check below makes. The links
    // are resolved once here because insideFolder compares against a resolved root.
    p.realRoot = fs::canonical(root);
    // The client unscrambles every script with its built-in mask, whatever the content says, and a
    // mask carried with the content could not reach installed clients (their settings file is never
    // replaced). So the content's mask file only confirms the mask: any other mask is refused here
    // rather than shipping scripts no client can read.
    if (auto m = p.config.find("luaMask"); m != p.config.end()) {
        if (!m->is_string()) throw Failure{"pack.json: luaMask must name a file"};
        const std::string file = m->get<std::string>();
        auto parsed = EncDecUtil::ParseMask(readText(projectPath(p, p.root, file, "luaMask")));
        if (!parsed) throw Failure{"pack.json: luaMask file must hold 128 bytes as 256 hexadecimal digits"};
        const EncDecUtil::Mask& builtIn = EncDecUtil::DefaultMaskTable();
        // Stops at the first differing pair, so the distance from begin() is the byte index,
        // counted from 0, that the message reports.
        auto diff = std::mismatch(parsed->begin(), parsed->end(), builtIn.begin());
        if (diff.first != parsed->end()) {
            throw Failure{"pack.json: the script mask in " + file +
                          " differs from the client's built-in script mask (first at byte " +
                          std::to_string(diff.first - parsed->begin()) +
                          "); the client could not read scripts scrambled with it. The built-in mask is:\n" +
                          EncDecUtil::FormatMask(builtIn)};
        }
    }
    return p;
}

// Only a missing key yields the fallback; a value of another type is an error, so a mistyped
// setting does not silently turn into the default.
std::string configString(const ordered_json& j, const char* key, const std::string& fallback) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (!it->is_string()) throw Failure{std::string("pack.json: ") + key + " must be a string"};
    return it->get<std::string>();
}

std::vector<Bundle> collectResourceBundles(const Project& p) {
    std::vector<Bundle> out;
    const fs::path resRoot = projectPath(p, p.root, configString(p.config, "resRoot", "res"), "resRoot");
    auto list = p.config.find("bundles");
    // Without a bundle list there are no resource bundles, and a project of scripts alone can be
    // packed.
    if (list == p.config.end()) return out;
    if (!list->is_array()) throw Failure{"pack.json: bundles must be a list"};
    std::set<std::string> keys;
    for (const auto& b : *list) {
        if (!b.is_object() || !b.contains("path") || !b["path"].is_string()) {
            throw Failure{"pack.json: every bundle needs a resource path"};
        }
        const std::string path = b["path"].get<std::string>();
        // The path becomes part of output file names, both in the hashed name and in a plain copy,
        // so it is checked before any use.
        if (!engine::isSafeMemberName(path)) throw Failure{"pack.json: invalid resource path " + path};
        Bundle bundle;
        bundle.key = toLowerAscii("ResRoot/" + path);
        bundle.path = path;
        // Keys are lowered first, so "UI/Main" and "ui/main" count as the same bundle.
        if (!keys.insert(bundle.key).second) throw Failure{"pack.json: bundle " + path + " is listed twice"};
        if (auto h = b.find("hash"); h != b.end()) {
            auto hash = h->is_string() ? Hash128::parse(h->get<std::string>()) : std::nullopt;
            if (!hash) throw Failure{"pack.json: bundle " + path + " has an invalid fixed hash"};
            bundle.fixedHash = *hash;
        }
        if (auto s = b.find("ship"); s != b.end() && s->is_boolean()) bundle.ship = s->get<bool>();
        engine::SpriteSettings sprite;
        bool sprites = false;
        if (auto s = b.find("sprites"); s != b.end()) {
            // true selects sprites with default settings, an object selects them and may override
            // the settings, and any other value leaves textures as textures.
            sprites = s->is_boolean() ? s->get<bool>() : s->is_object();
            if (s->is_object()) {
                if (auto ppu = s->find("pixelsPerUnit"); ppu != s->end() && ppu->is_number()) {
                    sprite.pixelsPerUnit = ppu->get<float>();
                }
                if (auto pv = s->find("pivot"); pv != s->end() && pv->is_array() && pv->size() == 2) {
                    sprite.pivot = {(*pv)[0].get<float>(), (*pv)[1].get<float>()};
                }
            }
        }
        // The source folder is relative to resRoot and defaults to the bundle path, so files can
        // be kept elsewhere in the project without changing their asset paths.
        const fs::path dir = projectPath(p, resRoot, configString(b, "source", path), "source of bundle " + path);
        if (!fs::is_directory(dir)) throw Failure{"missing folder " + dir.string() + " of bundle " + path};
        for (const fs::path& rel : sourceFiles(dir, &p.realRoot)) {
            PendingAsset a;
            a.source = dir / rel;
            auto [type, name] = classify(rel.filename().string(), sprites);
            // Built from the bundle key and not from the source folder: in the bundle "UI/Main",
            // the file "Icons/Gold.png" becomes "assets/resroot/ui/main/icons/gold.png" wherever
            // it was read from. References are looked up by this path.
            a.entry.path = "assets/" + bundle.key + "/" + toLowerAscii(rel.generic_string());
            a.entry.name = name;
            a.entry.type = type;
            a.entry.file = a.entry.path;
            if (type == AssetType::Sprite) a.entry.sprite = sprite;
            a.data = readBytes(a.source);
            // Skeleton data is not in this list although its files end in .json: it is packed byte
            // for byte, and references in it are not resolved.
            if (type == AssetType::Template || type == AssetType::Scene || type == AssetType::Material ||
                type == AssetType::Data) {
                std::string text(a.data.begin(), a.data.end());
                a.json = parseJson(text, a.source.string());
                if (a.json->is_discarded()) throw Failure{a.source.string() + " is not valid JSON"};
            }
            if (type == AssetType::Data) {
                // The readers live in the game; the packer checks the shape they all share.
                const auto& j = *a.json;
                if (!j.is_object() || !j.contains("type") || !j["type"].is_string() ||
                    j["type"].get<std::string>().empty()) {
                    throw Failure{a.source.string() + " names no data type"};
                }
                if (j.contains("fields") && !j["fields"].is_object()) {
                    throw Failure{a.source.string() + ": fields are not an object"};
                }
            }
            bundle.assets.push_back(std::move(a));
        }
        if (bundle.assets.empty()) throw Failure{"bundle " + path + " has no files in " + dir.string()};
        out.push_back(std::move(bundle));
    }
    return out;
}

// A bundle the content server also carries under the file name PATH.ab (its pack.json path), for a
// client that asks for it by that fixed name rather than through a file list, as review mode does
// for its mini-game. No file list names the copy, so an update never fetches it.
struct PlainCopy {
    std::string fileName;  // relative to the content server folder
    std::string key;       // of the bundle it copies
};

// Runs before the script bundles are appended, so only bundles listed in pack.json can get a plain
// copy.
std::vector<PlainCopy> collectPlainCopies(const Project& p, const std::vector<Bundle>& bundles) {
    std::vector<PlainCopy> out;
    auto list = p.config.find("plainNames");
    if (list == p.config.end()) return out;
    if (!list->is_array()) throw Failure{"pack.json: plainNames must be a list of bundle paths"};
    std::set<std::string> seen;
    for (const auto& entry : *list) {
        if (!entry.is_string()) throw Failure{"pack.json: plainNames must be a list of bundle paths"};
        const std::string path = entry.get<std::string>();
        // Matches the exact spelling used in pack.json, unlike the bundle keys, which ignore case.
        auto b = std::find_if(bundles.begin(), bundles.end(), [&](const Bundle& x) { return x.path == path; });
        if (b == bundles.end()) throw Failure{"pack.json: plainNames entry " + path + " is not the path of a listed bundle"};
        if (!seen.insert(path).second) throw Failure{"pack.json: plainNames entry " + path + " is listed twice"};
        out.push_back({path + ".ab", b->key});
    }
    return out;
}

std::vector<Bundle> collectLuaBundles(const Project& p, const std::function<void(const std::string&)>& progress) {
    const fs::path luaRoot = projectPath(p, p.root, configString(p.config, "luaRoot", "lua"), "luaRoot");
    // An ordered map, so script bundles come out sorted by key on every run.
    std::map<std::string, Bundle> byKey;
    std::map<std::string, fs::path> entries;  // asset path -> source, to catch two files with one entry
    for (const fs::path& rel : sourceFiles(luaRoot, &p.realRoot)) {
        const fs::path source = luaRoot / rel;
        // The extension is lowered, so "Init.LUA" is packed too; other files are reported and left
        // out without failing the run.
        if (toLowerAscii(rel.extension().string()) != ".lua") {
            progress("skipped " + source.string() + " (not a Lua script)");
            continue;
        }
        std::string text = readText(source);
        try {
            checkLuaSyntax(text, rel.generic_string());
        } catch (const Failure& f) {
            // Thrown again because the parser's message carries only the path below the script
            // folder; this adds the full source path.
            throw Failure{source.string() + ": " + f.message};
        }
        ScriptPlace place = placeScript(rel.generic_string());
        auto [it, fresh] = entries.emplace(place.assetPath, source);
        // emplace keeps the first file, so the message can name both sources that claim the same
        // asset path.
        if (!fresh) throw Failure{source.string() + " and " + it->second.string() + " both pack as " + place.assetPath};
        // Creates the bundle at its first script; later scripts of the same folder find it again.
        Bundle& b = byKey["lua/" + place.bundle];
        b.key = "lua/" + place.bundle;
        PendingAsset a;
        a.source = source;
        a.entry.path = place.assetPath;
        // For "ui/login/view.lua.bytes" this leaves "view.lua.bytes", and the next line cuts it to
        // "view.lua". A flattened entry has no slash: npos + 1 wraps to 0 and the whole entry is
        // kept.
        std::string base = place.entry.substr(place.entry.find_last_of('/') + 1);
        a.entry.name = base.substr(0, base.size() - std::string_view(".bytes").size());
        a.entry.type = AssetType::TextAsset;
        a.entry.file = place.assetPath;
        a.data.assign(text.begin(), text.end());
        // Has to follow the syntax check, which needs the plain text. The input digest then covers
        // the scrambled bytes, so a different scrambling also leads to a rebuild.
        EncDecUtil::Enc(a.data);
        b.assets.push_back(std::move(a));
    }
    std::vector<Bundle> out;
    for (auto& [key, b] : byKey) out.push_back(std::move(b));
    return out;
}

// A digest of everything that goes into a bundle file: unchanged digest, unchanged bytes.
std::string inputDigest(const Bundle& b) {
    // A fixed hash and the dependencies are left out on purpose of the result: they affect the
    // file name and the manifest, not the bytes of the bundle.
    std::string all = "rev" + std::to_string(kBuilderRevision) + "\n" + b.key + "\n";
    for (const auto& a : b.assets) {
        engine::BundleIndex one;
        one.entries.push_back(a.entry);
        all += one.toJson();
        // The length in front of each asset's bytes marks where they end, so moving bytes from one
        // asset to the next changes the digest.
        all += std::to_string(a.data.size()) + "\n";
        all.append(a.data.begin(), a.data.end());
    }
    return Hash128::md5(all).toString();
}

// The names in keep must be relative to dir with forward slashes, as that is the form they are
// compared in.
void removeStaleBundles(const fs::path& dir, const std::set<std::string>& keep) {
    if (!fs::is_directory(dir)) return;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).generic_string();
        // Only .ab files are candidates, so the manifest, file lists, version files and package
        // archives in the same folders stay.
        if (endsWith(rel, ".ab") && !keep.count(rel)) fs::remove(e.path());
    }
}

}  // namespace

bool build(const BuildOptions& options, const std::function<void(const std::string&)>& progress, std::string& error) {
    try {
        // Both versions are checked before anything is read or written, so a mistyped option
        // leaves the output untouched.
        if (!validVersion(options.version)) throw Failure{"--version needs a version such as 1.0.0.1"};
        if (options.packageVersion && !validVersion(*options.packageVersion)) {
            throw Failure{"--package-version needs a version such as 1.0.0.1"};
        }
        Project project = loadProject(options.source);

        std::vector<Bundle> bundles = collectResourceBundles(project);
        // Must cover all resource bundles before the first reference is resolved, since an asset
        // may refer to a bundle listed later.
        std::map<std::string, std::string> assetBundle;  // asset path -> bundle key
        for (const auto& b : bundles) {
            for (const auto& a : b.assets) {
                // Overlapping bundle folders would give one asset path two bundles.
                auto [it, fresh] = assetBundle.emplace(a.entry.path, b.key);
                if (!fresh) throw Failure{"asset " + a.entry.path + " is packed in both " + it->second + " and " + b.key};
            }
        }
        for (auto& b : bundles) {
            for (auto& a : b.assets) {
                if (!a.json) continue;
                resolveReferences(*a.json, assetBundle, b.key, b.dependencyKeys, a.source.string());
                // Every parsed file is written anew, even without references. Member order is kept
                // but the source's spacing is not, so reformatting a file does not rebuild its
                // bundle.
                std::string text = a.json->dump(1);
                a.data.assign(text.begin(), text.end());
            }
        }
        const std::vector<PlainCopy> plainCopies = collectPlainCopies(project, bundles);
        std::vector<Bundle> lua = collectLuaBundles(project, progress);
        // Added after references are resolved: scripts carry no parsed JSON and get no
        // dependencies.
        for (auto& b : lua) bundles.push_back(std::move(b));

        const fs::path out = options.out;
        const fs::path packageDir = out / "package" / "app" / "StreamingAssets";
        const fs::path cdnDir = out / "cdn" / "and";
        fs::create_directories(packageDir);
        fs::create_directories(cdnDir);

        ordered_json cache = ordered_json::object();
        if (fs::exists(out / kCacheFile)) {
            cache = parseJson(readText(out / kCacheFile), (out / kCacheFile).string());
            // A cache that does not parse to an object counts as empty, which costs a full rebuild
            // and nothing else.
            if (cache.is_discarded() || !cache.is_object()) cache = ordered_json::object();
        }
        ordered_json newCache = ordered_json::object();

        // One more than the bundles, for the manifest's own progress line.
        const size_t total = bundles.size() + 1;
        size_t n = 0;
        for (auto& b : bundles) {
            const std::string digest = inputDigest(b);
            if (auto c = cache.find(b.key); c != cache.end() && c->is_object() && c->value("input", "") == digest) {
                auto hash = Hash128::parse(c->value("file", ""));
                auto name = Hash128::parse(c->value("name", ""));
                // Uses the name recorded by the last run, not the present one, so a bundle can
                // still be reused after its fixed hash was added or changed.
                const fs::path previous = name ? cdnDir / (b.key + "_" + name->toString() + ".ab") : fs::path();
                if (hash && name && fs::is_regular_file(previous)) {
                    auto bytes = readBytes(previous, kMaxBundleInput);
                    // An equal input digest says nothing about the file on disk; comparing its
                    // bytes with the recorded hash makes a damaged or edited file be built again.
                    if (Hash128::md5(bytes.data(), bytes.size()) == *hash) {
                        b.bytes = std::move(bytes);
                        b.reused = true;
                    }
                }
            }
            if (!b.reused) {
                engine::BundleWriter w(b.key);
                for (auto& a : b.assets) w.add(a.entry, a.data);
                std::string why;
                auto bytes = w.finish(why);
                if (!bytes) throw Failure{"bundle " + b.key + ": " + why};
                b.bytes = std::move(*bytes);
            }
            // The file list entries below hold the size as int32_t, so this check has to come
            // before those casts.
            if (b.bytes.size() > kMaxBundleInput) {
                throw Failure{"bundle " + b.key + " is " + std::to_string(b.bytes.size()) +
                              " bytes, more than a file list can record"};
            }
            const Hash128 fileHash = Hash128::md5(b.bytes.data(), b.bytes.size());
            // The cache keeps both hashes, because with a fixed hash the file name says nothing
            // about the content that the reuse check must verify.
            b.hash = b.fixedHash.value_or(fileHash);
            newCache[b.key] = {{"input", digest}, {"file", fileHash.toString()}, {"name", b.hash.toString()}};
            std::ostringstream line;
            line << "[" << ++n << "/" << total << "] " << b.name() << " " << (b.reused ? "unchanged" : "built") << " ("
                 << b.assets.size() << " assets, " << b.bytes.size() << " bytes)";
            progress(line.str());
        }

        // Dependencies are known by key; the manifest names bundles by their hashed names.
        std::map<std::string, const Bundle*> byKey;
        // Stores pointers into the vector, so bundles must not grow or be reordered from here on.
        for (const auto& b : bundles) byKey[b.key] = &b;
        engine::AssetBundleManifest manifest;
        for (const auto& b : bundles) {
            engine::AssetBundleManifest::BundleInfo info{b.name(), b.hash, {}};
            // Needs a second pass, since a dependency may be hashed later than the bundle that
            // uses it. at() finds every key, because dependency keys come from the bundles
            // themselves.
            for (const auto& dep : b.dependencyKeys) info.dependencies.push_back(byKey.at(dep)->name());
            manifest.addBundle(std::move(info));
        }
        const std::string manifestText = manifest.toJson();
        engine::BundleWriter mw(kManifestBundle);
        BundleEntry me;
        me.path = "assetbundlemanifest";
        me.name = std::string(engine::AssetBundleManifest::kAssetName);
        me.type = AssetType::AssetBundleManifest;
        me.file = me.path;
        mw.add(me, std::vector<uint8_t>(manifestText.begin(), manifestText.end()));
        std::string why;
        auto manifestBytes = mw.finish(why);
        if (!manifestBytes) throw Failure{"manifest: " + why};
        const Hash128 manifestHash = Hash128::md5(manifestBytes->data(), manifestBytes->size());
        progress("[" + std::to_string(total) + "/" + std::to_string(total) + "] " + kManifestBundle + " built (" +
                 std::to_string(bundles.size()) + " bundles, " + std::to_string(manifestBytes->size()) + " bytes)");

        std::vector<TamloFramework::Update::FileListEntry> cdnList, packageList;
        std::set<std::string> packageNames;
        for (const auto& b : bundles) {
            TamloFramework::Update::FileListEntry e{b.key, b.hash.toString(), static_cast<int32_t>(b.bytes.size())};
            writeBytes(cdnDir / e.filePath(), b.bytes);
            cdnList.push_back(e);
            // The manifest lists every bundle, shipped or not; the package's file list names just
            // the ones placed in the folder, plus the manifest.
            if (b.ship) {
                writeBytes(packageDir / e.filePath(), b.bytes);
                packageList.push_back(e);
                packageNames.insert(e.filePath());
            }
        }
        TamloFramework::Update::FileListEntry m{kManifestBundle, manifestHash.toString(),
                                                static_cast<int32_t>(manifestBytes->size())};
        cdnList.push_back(m);
        packageList.push_back(m);
        writeBytes(cdnDir / kManifestBundle, *manifestBytes);
        writeBytes(packageDir / kManifestBundle, *manifestBytes);
        // A bundle whose content changed has a new name: the old file must not linger beside it.
        std::set<std::string> cdnNames;
        // Taken from the finished list, so whatever the list names survives the cleanup below.
        for (const auto& e : cdnList) cdnNames.insert(e.filePath());
        for (const PlainCopy& c : plainCopies) {
            const Bundle& b = *byKey.at(c.key);
            writeBytes(cdnDir / c.fileName, b.bytes);
            cdnNames.insert(c.fileName);
            progress(c.fileName + " published, a copy of " + b.name());
        }
        // A plain copy that pack.json no longer names goes too (it ends in .ab and is not kept).
        removeStaleBundles(packageDir, packageNames);
        removeStaleBundles(cdnDir, cdnNames);
        // Written after the bundles they list, so a run that fails while writing a bundle stops
        // before the new lists and versions appear.
        writeBytes(cdnDir / "files.bytes", TamloFramework::Update::WriteFileList(cdnList));
        writeBytes(packageDir / "files.bytes", TamloFramework::Update::WriteFileList(packageList));
        writeText(cdnDir / "version.txt", options.version);
        // The package may carry a version of its own; without one it gets the content version.
        writeText(packageDir / "version.txt", options.packageVersion.value_or(options.version));

        std::string appConfig;
        if (auto c = project.config.find("appConfig"); c != project.config.end() && c->is_string()) {
            appConfig = readText(projectPath(project, project.root, c->get<std::string>(), "appConfig"));
        }
        if (options.webUrl) {
            // Parsed only when a web address has to be set; the other members keep their values
            // and order. Without that option the configured text is copied as it is.
            ordered_json j = appConfig.empty() ? ordered_json::object() : parseJson(appConfig, "app_config.txt");
            if (j.is_discarded() || !j.is_object()) throw Failure{"app_config.txt is not a JSON object"};
            j["webUrl"] = *options.webUrl;
            appConfig = j.dump(1);
        }
        // Written even when nothing is configured, as an empty file.
        writeText(packageDir / "app_config.txt", appConfig);

        if (options.packageVersion) {
            // The installer package: the package folder as one deterministic archive, described by apk.txt.
            engine::BundleWriter pw("package");
            const fs::path packageRoot = out / "package";
            // Must run after the last write into the package folder, or the archive would miss
            // files. The sorted list gives the same entry order each time, and the archive itself
            // goes to the server folder, so it cannot contain itself.
            for (const fs::path& rel : sourceFiles(packageRoot)) {
                BundleEntry e;
                e.path = toLowerAscii(rel.generic_string());
                e.name = rel.filename().string();
                e.file = rel.generic_string();
                pw.add(e, readBytes(packageRoot / rel));
            }
            auto packageBytes = pw.finish(why);
            if (!packageBytes) throw Failure{"package archive: " + why};
            const std::string fileName = "tamlo-" + *options.packageVersion + ".zip";
            writeBytes(cdnDir / fileName, *packageBytes);
            // The server address is a bare prefix with nothing put between it and the file name,
            // so it has to bring its own trailing slash. Without an address, the absolute local
            // path is used.
            std::string url = options.cdnUrl ? *options.cdnUrl + fileName
                                             : "file://" + fs::absolute(cdnDir / fileName).lexically_normal().string();
            ordered_json apk = {{"fileUrl", url}, {"fileName", fileName},
                                {"fileSize", static_cast<int64_t>(packageBytes->size())}};
            writeText(cdnDir / "apk.txt", apk.dump());
            progress("package " + fileName + " (" + std::to_string(packageBytes->size()) + " bytes)");
        }
        // Saved last and made only from this run's bundles, so entries for removed bundles drop
        // out and a failed run leaves the previous cache in place.
        writeText(out / kCacheFile, newCache.dump(1));
        return true;
    } catch (const Failure& f) {
        error = f.message;
    } catch (const std::exception& e) {
        // Catches what the libraries throw, such as file system errors and JSON values of the
        // wrong type.
        error = e.what();
    }
    return false;
}

std::optional<std::vector<uint8_t>> readInput(const std::string& path, uint64_t limit, std::string& error) {
    std::error_code ec;
    // This form does not throw; it follows links, so a link is judged by its target.
    const fs::file_status status = fs::status(path, ec);
    auto tooLarge = [&] { error = path + " holds more than the limit of " + std::to_string(limit) + " bytes"; };
    if (status.type() == fs::file_type::not_found) {
        error = "missing file " + path;
        return std::nullopt;
    }
    if (status.type() == fs::file_type::directory) {
        error = path + " is a folder, not a file";
        return std::nullopt;
    }
    // Pipes have no size and are read up to the limit; devices such as /dev/zero never end.
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::fifo) {
        error = path + (ec ? ": " + ec.message() : " is not a regular file");
        return std::nullopt;
    }
    if (status.type() == fs::file_type::regular) {
        const uintmax_t size = fs::file_size(path, ec);
        // Refuses an oversized file before reading any of it; exactly limit bytes is still
        // allowed. If the size cannot be had, the check in the loop below still applies.
        if (!ec && size > limit) {
            tooLarge();
            return std::nullopt;
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    char chunk[1 << 16];
    // The last read usually comes up short and sets the end and fail flags, but gcount still tells
    // how much arrived, so that part is kept before the loop ends. A file of 70000 bytes arrives
    // as 65536 and then 4464.
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<size_t>(in.gcount());
        // Checked again for each chunk, because a pipe has no size to test beforehand and a file
        // can grow while it is read.
        if (bytes.size() + got > limit) {
            tooLarge();
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Reaching the end sets the fail flag as well, so only bad() marks a real read error here.
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tamlo::pack
