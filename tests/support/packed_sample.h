// The sample content packed as release 1.0.0.1, its content server a file URL inside the output
// folder: what tests of the whole client start from.
#pragma once

#include <filesystem>
#include <string>

namespace tamlo::test {

// The tamlo-pack command that writes it to `out` (package/, cdn/), for the test to run its way.
inline std::string packSampleCommand(const std::filesystem::path& out) {
    return std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-pack build --src " + TAMLO_SOURCE_DIR + "/content/sample --out " +
           out.string() + " --version 1.0.0.1 --web-url file://" + (out / "cdn").string() + "/";
}

}  // namespace tamlo::test
