// Fuzz target: the map tool's text grids. Input: the mask grid, optionally followed by a line
// "--" and the info grid. Grids the tool accepts are built into a map file as `tamlo-map build`
// does, and the file must read back to the same cells.
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/world_map/astar_nav.h"
#include "framework/world_map/hex_geometry.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/random_map.h"
#include "platform/engine/log/log.h"

// The tool's reader lives in its main file: compile it here under another name for main.
#define main tamlo_map_main
#include "tools/map/main.cpp"
#undef main

namespace {
// A file in memory with a path the tool's readers can open.
struct MemFile {
    int fd;
    explicit MemFile(std::string_view bytes) : fd(::memfd_create("grid", 0)) {
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    }
    ~MemFile() { ::close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find("\n--\n");
    MemFile mask(in.substr(0, cut));
    std::optional<MemFile> info;
    if (cut != std::string_view::npos) info.emplace(in.substr(cut + 4));
    MapData map;
    try {
        map.mapId = 1;
        map.cellSize = 1.5f;
        map.masks = std::make_shared<Grid16>(readTextGrid(mask.path()));
        map.width = map.masks->width();
        map.height = map.masks->height();
        if (info) {
            map.clientGridInfo = std::make_shared<Grid16>(readTextGrid(info->path()));
            if (map.clientGridInfo->width() != map.width || map.clientGridInfo->height() != map.height) return 0;
        }
    } catch (const std::runtime_error&) {
        return 0;  // refused with a message, as the tool reports it
    }
    if (map.width <= 0 || map.height <= 0) std::abort();
    MapData back;
    if (!back.DeserializeFile(map.SerializeFile()) || back.width != map.width || back.height != map.height) std::abort();
    for (int32_t y = 0; y < map.height; ++y)
        for (int32_t x = 0; x < map.width; ++x)
            if (back.GetMask(x, y) != map.GetMask(x, y)) std::abort();
    return 0;
}
