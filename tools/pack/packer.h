// The content builder: a content project folder -> bundles, manifest, file list and version files.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tamlo::pack {

struct BuildOptions {
    std::string source;  // content project folder (holds pack.json)
    std::string out;     // output folder: package/ and cdn/ are written below it
    std::string version;  // resource release version (the content server's version.txt)
    std::optional<std::string> packageVersion;  // version shipped in the package; also builds the package archive
    std::optional<std::string> cdnUrl;  // content server base address, for apk.txt
    std::optional<std::string> webUrl;  // replaces "webUrl" in the packaged app_config.txt
};

// Builds everything; progress lines go to `progress`. Returns false with `error` set.
bool build(const BuildOptions& options, const std::function<void(const std::string&)>& progress, std::string& error);

}  // namespace tamlo::pack
