// Fuzz target: `pack.json`, the packer's project file, over a small fixed content project. Each
// input is the project file of a fresh build into an empty output folder. The build either
// succeeds or fails with a message; it must never crash or throw past build().
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/engine/log/log.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;

namespace {
void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

const fs::path& workDir() {
    static fs::path dir = [] {
        engine::Log::setConsoleOutput(false);
        fs::path d = fs::temp_directory_path() / ("tamlo-fuzz-pack-" + std::to_string(::getpid()));
        fs::remove_all(d);
        static struct Cleanup {
            fs::path path;
            ~Cleanup() { std::error_code ec; fs::remove_all(path, ec); }
        } cleanup{d};
        const fs::path src = d / "src";
        const fs::path sample = fs::path(TAMLO_SOURCE_DIR) / "content/sample";
        put(src / "lua/MainGame/Base/Main.lua", "local M = {}\nfunction M.start() return 1 end\nreturn M\n");
        put(src / "lua/Config/Items.lua", "return { 1, 2, 3 }\n");
        put(src / "res/UI/A/a.txt", "text");
        put(src / "res/UI/A/t.template.json",
            R"({"name":"T","components":[{"type":"SpriteRenderer","fields":{"sprite":{"asset":"Atlas/B/star.png"}}}]})");
        fs::create_directories(src / "res/Atlas/B");
        fs::copy_file(sample / "res/Atlas/Common/star.png", src / "res/Atlas/B/star.png");
        fs::copy_file(sample / "lua_mask.txt", src / "lua_mask.txt");
        fs::copy_file(sample / "app_config.txt", src / "app_config.txt");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Paths that leave the project folder (absolute, "..") are the packer's to refuse: not filtered here.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path& dir = workDir();
    put(dir / "src/pack.json", text);
    fs::remove_all(dir / "out");
    tamlo::pack::BuildOptions o;
    o.source = (dir / "src").string();
    o.out = (dir / "out").string();
    o.version = "1.0.0.1";
    o.packageVersion = "1.0.0.0";
    std::string error;
    bool ok = tamlo::pack::build(o, [](const std::string&) {}, error);
    if (!ok && error.empty()) std::abort();  // a failure always says why
    if (std::getenv("TAMLO_FUZZ_VERBOSE")) std::fprintf(stderr, "pack: %s\n", ok ? "built" : error.c_str());
    return 0;
}
