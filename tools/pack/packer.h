// The content builder: a content project folder -> bundles, manifest, file list and version files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamlo::pack {

struct BuildOptions {
    std::string source;  // content project folder (holds pack.json)
    std::string out;     // output folder: package/ and cdn/ are written below it
    std::string version;  // resource release version (the content server's version.txt)
    std::optional<std::string> packageVersion;  // version shipped in the package; also builds the package archive
    std::optional<std::string> cdnUrl;  // content server base address, for apk.txt
    std::optional<std::string> webUrl;  // replaces "webUrl" in the packaged app_config.txt
};

// Input caps, so a device, a runaway file or a hostile project is an error instead of an
// allocation failure or a stack overflow.
// pack.json, JSON assets, scripts, the mask, the settings file and file lists.
constexpr uint64_t kMaxTextInput = 64ull << 20;
// Any other resource file: the bundle format's cap on one member.
constexpr uint64_t kMaxFileInput = 512ull << 20;
// A bundle file: the largest size a file list can record.
constexpr uint64_t kMaxBundleInput = 0x7fffffff;
// Nesting of objects and lists in any JSON input; references are resolved by walking it.
constexpr int kMaxJsonDepth = 512;

// Builds everything; progress lines go to `progress`. Returns false with `error` set.
bool build(const BuildOptions& options, const std::function<void(const std::string&)>& progress, std::string& error);

// The whole content of the file at `path`, at most `limit` bytes. A folder, a device, a missing file
// or more bytes than `limit` give nullopt with `error` set; a pipe is read up to the limit and no further.
std::optional<std::vector<uint8_t>> readInput(const std::string& path, uint64_t limit, std::string& error);

}  // namespace tamlo::pack
