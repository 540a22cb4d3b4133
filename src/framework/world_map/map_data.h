// One decoded map data file: size, cell size, kind, level and its mask and client-info layers.
#pragma once

#include "framework/world_map/grid_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace TamloFramework::Scene {

// The two cell layers of a map; CheckPoint has no layer and reads as absent everywhere.
enum class LogicCellBrushType : int32_t { Mask = 0, ClientInfo = 1, CheckPoint = 2 };

enum class CellType : int32_t { Rectangle = 0, Hexagon = 1 };

// Little-endian reader over a byte span; every read reports whether the bytes were there.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool readInt32(int32_t& value);
    bool readFloat(float& value);
    bool readBytes(size_t count, std::span<const uint8_t>& out);
    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

class MapData {
public:
    static constexpr int32_t MAP_TYPE_BIG_MAP = 0;
    // Upper bound on width x height accepted from a file (4096 x 4096): a header alone must not
    // be able to make the client allocate gigabytes.
    static constexpr int64_t kMaxCellCount = int64_t(1) << 24;

    int32_t mapId = 0;
    int32_t width = 0;
    int32_t height = 0;
    float cellSize = 0;
    int32_t chunkSize = 0;
    int32_t mapLevel = 0;
    bool isLoading = true;
    std::shared_ptr<Grid16> masks;
    std::shared_ptr<Grid16> clientGridInfo;
    float offset_x = 0;
    float offset_y = 0;
    int32_t mapType = 0;
    std::unique_ptr<std::unordered_map<GridCell, int32_t, GridCellHash>> safeAreaDict;
    std::unique_ptr<std::unordered_map<GridCell, GridCell, GridCellHash>> cityPosDict;

    bool IsVaildPoint(int32_t x, int32_t y) const;
    uint16_t GetData(LogicCellBrushType type, int32_t x, int32_t y) const;
    uint16_t GetMask(int32_t x, int32_t y) const { return GetData(LogicCellBrushType::Mask, x, y); }
    uint16_t GetClientGridInfo(int32_t x, int32_t y) const { return GetData(LogicCellBrushType::ClientInfo, x, y); }
    void SetData(LogicCellBrushType type, int32_t x, int32_t y, uint16_t data);
    std::shared_ptr<Grid16> GetDatas(LogicCellBrushType type) const;
    bool GetSafeValue(GridCell point) const;
    void clearData();

    // Decodes the file from `width` on (the caller has read `mapId`). A failure logs its text as an
    // error and stops, leaving the fields read so far; returns whether the whole file was decoded.
    bool Deserialize(ByteReader& reader);
    // Decodes at once on the calling thread, then calls `callback` (also after a failure).
    void DeserializeAsync(ByteReader& reader, const std::function<void()>& callback);
    // Reads `mapId` and then the rest (tools and tests; the scene cache reads the id itself).
    bool DeserializeFile(std::span<const uint8_t> file);

    // Inflates one gzip stream; nothing (with the reason in `error`) for a broken stream or one that
    // inflates to more than `maxBytes`.
    static std::optional<std::vector<uint8_t>> UnZipData(std::span<const uint8_t> data,
                                                         size_t maxBytes = size_t(kMaxCellCount) * 2,
                                                         std::string* error = nullptr);
    // Cells as raw little-endian bytes in column-major order, as one gzip stream (tools only);
    // throws when zlib cannot compress them.
    static std::vector<uint8_t> ZipData(const Grid16& grid);
    static std::vector<uint8_t> ZipData(const Grid8& grid);
    // The whole file for this map; a missing layer is written as zeros, a layer whose size is not
    // width x height throws (tools only).
    std::vector<uint8_t> SerializeFile() const;

private:
    const std::shared_ptr<Grid16>* layer(LogicCellBrushType type) const;
    bool readLayer(ByteReader& reader, const char* name, std::shared_ptr<Grid16>& target);
};

}  // namespace TamloFramework::Scene
