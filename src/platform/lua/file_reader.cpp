/*
 * Turns a script name into a file name and reads its bytes, either from the first search folder
 * that holds it or through the ReadZipFile hook. instance() picks the registered reader, or else a
 * built-in one; each reader keeps its own folders and mode, so settings made on one do not carry
 * over to another. ReadFile normalises the name on both routes, but only the folder route goes
 * through the path checks in findFile.
 */
#include "platform/lua/file_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lua {
namespace {
FileReader* g_registered = nullptr;
}

FileReader::~FileReader() {
    // Only the reader still registered clears the pointer, so destroying a replaced one leaves its
    // successor in place.
    if (g_registered == this) g_registered = nullptr;
}

FileReader& FileReader::instance() {
    static FileReader fallback;
    return g_registered ? *g_registered : fallback;
}

void FileReader::setInstance(FileReader* reader) { g_registered = reader; }
FileReader* FileReader::registered() { return g_registered; }

void FileReader::addSearchPath(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) return;
    if (std::find(searchPaths_.begin(), searchPaths_.end(), folder) == searchPaths_.end())
        searchPaths_.push_back(std::move(folder));
}

void FileReader::removeSearchPath(std::string_view folder) {
    std::erase_if(searchPaths_, [&](const std::string& p) { return p == folder; });
}

std::string FileReader::scriptFileName(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    bool hasExt = out.size() >= 4 && out.compare(out.size() - 4, 4, ".lua") == 0;
    // The extension goes before dots are turned into folders: "a.b.lua" gives "a/b.lua", where the
    // other order would give "a/b/lua.lua".
    if (hasExt) out.resize(out.size() - 4);
    // A require name ("a.b") names folders with dots; a path name has no dots to begin with.
    if (out.find('/') == std::string::npos) std::replace(out.begin(), out.end(), '.', '/');
    return out + ".lua";
}

std::optional<std::string> FileReader::findFile(std::string_view name) const {
    std::string file = scriptFileName(name);
    // Scripts come from our own folders only: no absolute names, no way out of a search path.
    std::filesystem::path rel(file);
    if (rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    for (const auto& folder : searchPaths_) {
        std::filesystem::path p = std::filesystem::path(folder) / rel;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return std::nullopt;
}

std::optional<std::string> FileReader::ReadFile(std::string_view name) {
    if (beZip_) return ReadZipFile(scriptFileName(name));
    auto path = findFile(name);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file inserts nothing and sets failbit on ss, yet str() still returns an empty
    // string, so an empty script stays distinct from a missing one.
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::string> FileReader::ReadZipFile(const std::string&) { return std::nullopt; }

}  // namespace lua
