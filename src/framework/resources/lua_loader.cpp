/*
 * Serves Lua source to the script runtime out of asset bundles. A module name is mapped to an
 * entry and a bundle; the first read from a bundle decodes all its text assets into memory and
 * closes it, and later reads of those entries are answered from memory. A bundle must therefore be
 * in the search map before the first of its modules is requested. The loader registers itself as
 * the runtime's file reader, and getInstance finds it through that registration.
 */
#include "framework/resources/lua_loader.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "framework/resources/resource_manager.h"
#include "framework/update/formats/enc_dec_util.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/log/log.h"

namespace TamloFramework::Loader {

namespace {
std::unique_ptr<LuaLoader>& owned() {
    static std::unique_ptr<LuaLoader> loader;
    return loader;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
void slashesToUnderscores(std::string& s) { std::replace(s.begin(), s.end(), '/', '_'); }
}  // namespace

LuaLoader::LuaLoader() {
    lua::FileReader::setInstance(this);
    setBeZip(true);
}

LuaLoader::~LuaLoader() {
    // Another reader may have registered since, so only this loader's own registration is
    // withdrawn.
    if (lua::FileReader::registered() == this) lua::FileReader::setInstance(nullptr);
}

LuaLoader* LuaLoader::getInstance() { return dynamic_cast<LuaLoader*>(lua::FileReader::registered()); }

LuaLoader& LuaLoader::obtain() {
    if (LuaLoader* existing = getInstance()) return *existing;
    // The new loader registers itself before the assignment destroys any earlier one, whose
    // destructor then finds another reader registered and leaves it in place.
    owned() = std::make_unique<LuaLoader>();
    return *owned();
}

void LuaLoader::Dispose() { owned().reset(); }

// Without a matching pack prefix, "message/Login/Foo" gives the entry "login_foo.lua.bytes" in
// bundle "lua_message". With one, "game/ui/Main" keeps its slashes as "game/ui/main.lua.bytes" and
// comes from "lua_game_ui".
LuaLoader::Names LuaLoader::NamesOf(const std::string& fileName) {
    Names n;
    n.name = fileName;
    std::transform(n.name.begin(), n.name.end(), n.name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool normal = false;
    for (const std::string& p : NormalPackList) normal = normal || startsWith(n.name, p);
    if (!normal && startsWith(n.name, "message/")) n.prefix = "message/";
    if (normal) {
        n.entry = n.name;
    } else {
        n.entry = n.prefix.empty() ? n.name : n.name.substr(n.prefix.size());
        slashesToUnderscores(n.entry);
    }
    if (!endsWith(n.name, ".lua")) n.entry += ".lua";
    n.entry += ".bytes";
    n.bundle = "lua";
    if (normal) {
        std::string folder = n.name.substr(0, n.name.rfind('/'));
        slashesToUnderscores(folder);
        n.bundle += "_" + folder;
    } else if (!n.prefix.empty()) {
        n.bundle += "_message";
    }
    return n;
}

std::optional<std::string> LuaLoader::ReadZipFile(const std::string& fileName) {
    const Names n = NamesOf(fileName);
    if (auto hit = fileFromAbLoadDict.find(n.entry); hit != fileFromAbLoadDict.end()) return hit->second;

    SearchBundles& bundles = searchBundles();
    auto found = bundles.find(n.bundle);
    engine::AssetBundle* ab = found == bundles.end() ? nullptr : found->second.get();
    if (!ab || ab->isClosed()) {
        engine::Log::error("LuaLoader , ReadFile ,,, " + n.name + ", " + n.bundle + ", can't find ab ******");
        return std::nullopt;
    }
    std::optional<std::string> result;
    // Asset names lose the same message prefix that NamesOf took off the module name, so the two
    // can match as keys.
    const std::string strip = "assets/lua/" + n.prefix;
    for (const std::string& assetName : ab->getAllAssetNames()) {
        std::shared_ptr<engine::TextAsset> text = ab->loadAsset<engine::TextAsset>(assetName);
        if (!text) continue;
        std::string key = startsWith(assetName, strip) ? assetName.substr(strip.size()) : assetName;
        std::vector<uint8_t> bytes = text->bytes();
        Utility::EncDecUtil::Dec(bytes);
        // An entry already present is kept, so the result is read from the map and not from the
        // bytes just decoded.
        auto [it, added] = fileFromAbLoadDict.emplace(key, std::string(bytes.begin(), bytes.end()));
        if (key == n.entry) result = it->second;
        (void)added;
    }
    // The texts have been copied into the map by now, so the bundle can be unloaded together with
    // its assets. The raw pointer must not be used after the erase below, which drops the map's
    // reference.
    ab->unload(true);
    bundles.erase(n.bundle);
    if (Manager::ResourceManager* rm = Manager::ResourceManager::instance()) rm->UnLoad("lua/" + n.bundle, n.bundle, true);
    return result;
}

}  // namespace TamloFramework::Loader
