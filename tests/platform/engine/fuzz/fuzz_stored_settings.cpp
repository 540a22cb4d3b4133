// Fuzz target: the stored settings file (stored_settings.json) from untrusted bytes, read back
// through every getter, changed and saved, as a program does after a damaged or hostile file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/engine/application.h"
#include "platform/engine/log/log.h"
#include "platform/engine/settings.h"

namespace {
std::string dataDir() {
    static std::string dir = [] {
        engine::Log::setConsoleOutput(false);
        std::string d = (std::filesystem::temp_directory_path() / ("tamlo-fuzz-settings-" + std::to_string(::getpid())))
                            .string();
        std::filesystem::create_directories(d);
        static struct Cleanup {
            std::string path;
            ~Cleanup() { std::error_code ec; std::filesystem::remove_all(path, ec); }
        } cleanup{d};
        engine::Application::setPersistentDataPath(d);
        return d;
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using engine::StoredSettings;
    const std::string path = dataDir() + "/stored_settings.json";
    std::remove((path + ".corrupt").c_str());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    StoredSettings::reload();
    // Keys a fuzzer can reach with short inputs, of each kind.
    for (const char* key : {"a", "k", "volume", "name", ""}) {
        (void)StoredSettings::hasKey(key);
        (void)StoredSettings::getInt(key, 7);
        (void)StoredSettings::getFloat(key, 0.5f);
        (void)StoredSettings::getString(key, "x");
    }
    StoredSettings::setInt("k", 1);
    StoredSettings::deleteKey("a");
    // Saving (which syncs the file to the disk) runs for one input in 16 only, to keep the pace.
    if (size % 16 == 0) {
        (void)StoredSettings::save();
        StoredSettings::reload();
        (void)StoredSettings::getInt("k");
    }
    return 0;
}
