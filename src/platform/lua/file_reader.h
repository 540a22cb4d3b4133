// Resolves a script name to its bytes: from the search paths, or in bundle mode through a hook.
#pragma once

#include "platform/engine/object.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class AssetBundle;
}

namespace lua {

// One reader serves the process. A derived reader (the bundle script loader) registers itself
// with setInstance and overrides ReadZipFile; the default instance reads files only.
class FileReader {
public:
    FileReader() = default;
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    static FileReader& instance();
    // Registers a reader (not owned; it must unregister with setInstance(nullptr) before it goes).
    static void setInstance(FileReader* reader);
    static FileReader* registered();  // the registered reader, or nullptr for the default one

    // Bundle mode: scripts come from ReadZipFile instead of the search paths.
    bool beZip() const { return beZip_; }
    void setBeZip(bool on) { beZip_ = on; }

    // Folders searched in order. Adding a folder twice keeps the first.
    void addSearchPath(std::string folder);
    void removeSearchPath(std::string_view folder);
    const std::vector<std::string>& searchPaths() const { return searchPaths_; }
    void clearSearchPaths() { searchPaths_.clear(); }

    // "MainGame/Base/Main", "a.b" (require form) or "x.lua": the script's bytes, or nothing.
    std::optional<std::string> ReadFile(std::string_view name);

    // Script bundles by name, handed over by the asset bundle loader for ReadZipFile to consume.
    using SearchBundles = std::map<std::string, engine::ObjectRef<engine::AssetBundle>, std::less<>>;
    SearchBundles& searchBundles() { return searchBundles_; }

    // The full path of a script found on the search paths, or nothing.
    std::optional<std::string> findFile(std::string_view name) const;

    // Normalised file name for a script: dots of a require name become "/" and ".lua" is added.
    static std::string scriptFileName(std::string_view name);

protected:
    // Bundle hook, called with scriptFileName(name) while beZip() is on. The default finds nothing.
    virtual std::optional<std::string> ReadZipFile(const std::string& fileName);

private:
    bool beZip_ = false;
    std::vector<std::string> searchPaths_;
    SearchBundles searchBundles_;
};

}  // namespace lua
