// The process-wide Lua script reader: scripts out of the Lua bundles, decoded a bundle at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/lua/file_reader.h"

namespace TamloFramework::Loader {

// Registers itself as the binding layer's reader and turns bundle mode on. The asset bundle loader
// hands it the Lua bundles as search bundles; the first request for any script of a bundle decodes
// the whole bundle into the cache and closes it.
class LuaLoader : public lua::FileReader {
public:
    LuaLoader();
    ~LuaLoader() override;

    // The process-wide reader when it is a LuaLoader, otherwise nullptr.
    static LuaLoader* getInstance();
    // The process-wide LuaLoader, made (and registered) on first use; it lives until Dispose.
    static LuaLoader& obtain();
    // Unregisters and frees the process-wide LuaLoader (application end).
    static void Dispose();

    void AddBundle(const std::string&) {}

    struct Names {
        std::string name;    // lower case
        std::string entry;   // cache key of the script
        std::string bundle;  // script bundle name
        std::string prefix;  // "message/" or ""
    };
    // The naming rule from a requested file name to its entry and bundle.
    static Names NamesOf(const std::string& fileName);
    size_t cachedCount() const { return fileFromAbLoadDict.size(); }

    // Top-level script folders with a bundle per subfolder.
    static inline const std::vector<std::string> NormalPackList{"maingame/", "rmiengine/", "ui/"};

protected:
    std::optional<std::string> ReadZipFile(const std::string& fileName) override;

private:
    std::map<std::string, std::string, std::less<>> fileFromAbLoadDict;
};

}  // namespace TamloFramework::Loader
