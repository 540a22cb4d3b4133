// Map data decoding (two gzip layers, column-major) and the encoder the map tool uses.
#include "framework/world_map/map_data.h"

#include "platform/engine/log/log.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace TamloFramework::Scene {

namespace {

// Converts between a MapData and its file: little-endian 32-bit header fields, then the mask and
// client-info blocks, each a byte length followed by a gzip stream. Reading runs from
// DeserializeFile through Deserialize to readLayer, which needs width and height already set
// because they size the grid it inflates into. SerializeFile writes the same sequence, so a change
// to the order on one side must be made on the other. Cell memory doubles as the file layout, with
// a byte swap on big-endian hosts, and floats travel as their 32-bit pattern, which is why their
// size is checked here.
static_assert(sizeof(float) == 4);

// Building the value byte by byte makes it independent of host order and alignment: 01 00 02 00
// gives 131073. The casts come before the shifts so that a high top byte does not shift into a
// sign bit.
uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// TooLong is kept apart from Broken because UnZipData retries it with a larger buffer, while
// readLayer rejects both.
enum class InflateResult { Ok, TooLong, Broken };

// Inflates one gzip member into out[0, capacity). `produced` tells how much was written; output
// past the capacity is not kept: one probe byte tells a longer stream from one that ends exactly.
InflateResult inflateInto(std::span<const uint8_t> in, uint8_t* out, size_t capacity, size_t& produced,
                          std::string& error) {
    produced = 0;
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and check the gzip trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        error = "gzip: inflateInit2 failed";
        return InflateResult::Broken;
    }
    // Block lengths come from a signed 32-bit field, so they fit zlib's counters.
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    uint8_t none = 0;  // zlib refuses a null output pointer even with no room
    zs.next_out = capacity ? out : &none;
    zs.avail_out = uInt(capacity);
    InflateResult result = InflateResult::Ok;
    for (;;) {
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK && zs.avail_out > 0) continue;
        // A full buffer does not yet mean too much data, since the end of the stream may still be
        // unread. The Z_BUF_ERROR case covers a call that had no room to begin with, such as a
        // capacity of 0.
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0 && zs.avail_in > 0)) {
            // Output full: probe whether the stream has anything beyond it.
            uint8_t probe = 0;
            // Taken before the probe, which reuses avail_out for its own single byte.
            produced = capacity - zs.avail_out;
            zs.next_out = &probe;
            zs.avail_out = 1;
            int more = inflate(&zs, Z_NO_FLUSH);
            while (more == Z_OK && zs.avail_out == 1 && zs.avail_in > 0) more = inflate(&zs, Z_NO_FLUSH);
            // The probe byte is checked before the return code, because a stream with exactly one
            // byte too many can write it and end in the same call. With a capacity of 8, a stream
            // of 8 bytes passes and one of 9 is TooLong.
            if (zs.avail_out == 0) {
                error = "gzip: block inflates to more bytes than the map holds";
                result = InflateResult::TooLong;
            } else if (more != Z_STREAM_END) {
                error = zs.msg ? std::string("gzip: ") + zs.msg : "gzip: stream is cut short";
                result = InflateResult::Broken;
            }
            inflateEnd(&zs);
            return result;
        }
        error = zs.msg ? std::string("gzip: ") + zs.msg : "gzip: stream is cut short";
        result = InflateResult::Broken;
        break;
    }
    produced = capacity - zs.avail_out;
    inflateEnd(&zs);
    return result;
}

// One deflate call with a bound-sized output always finishes; a failure (no memory, or a grid too
// large for zlib's 32-bit counters) throws rather than handing out a cut stream.
std::vector<uint8_t> gzipBytes(const uint8_t* data, size_t size) {
    // Half the 32-bit range leaves room for deflateBound, which is somewhat larger than the input
    // and must fit avail_out too.
    if (size > size_t(UINT32_MAX) / 2) throw std::length_error("gzip: grid too large");
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    std::vector<uint8_t> out(deflateBound(&zs, uLong(size)) + 32);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(size);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Checked only after deflateEnd, so the throw does not leak zlib's state.
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    return out;
}

template <typename T>
std::vector<uint8_t> zipGrid(const CellGrid<T>& grid) {
    const auto& cells = grid.cells();
    // Here memory already holds the file's bytes, so no copy is needed. Otherwise each cell is
    // written low byte first: 0x0102 becomes 02 01.
    if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::little) {
        return gzipBytes(reinterpret_cast<const uint8_t*>(cells.data()), cells.size() * sizeof(T));
    } else {
        std::vector<uint8_t> raw;
        raw.reserve(cells.size() * sizeof(T));
        for (T v : cells)
            for (size_t i = 0; i < sizeof(T); ++i) raw.push_back(uint8_t(uint64_t(v) >> (8 * i)));
        return gzipBytes(raw.data(), raw.size());
    }
}

}  // namespace

// A failed read changes neither the value nor the position. The position moves only after the
// length check, so remaining() cannot wrap below zero.
bool ByteReader::readInt32(int32_t& value) {
    if (remaining() < 4) return false;
    value = int32_t(loadLE32(bytes_.data() + position_));
    position_ += 4;
    return true;
}

bool ByteReader::readFloat(float& value) {
    if (remaining() < 4) return false;
    value = std::bit_cast<float>(loadLE32(bytes_.data() + position_));
    position_ += 4;
    return true;
}

// The result is a view into the reader's bytes, not a copy, and is valid only as long as that
// buffer.
bool ByteReader::readBytes(size_t count, std::span<const uint8_t>& out) {
    if (remaining() < count) return false;
    out = bytes_.subspan(position_, count);
    position_ += count;
    return true;
}

bool MapData::IsVaildPoint(int32_t x, int32_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }

// Null means the type has no layer at all, while a pointer to an empty shared_ptr means the layer
// is not loaded; callers have to test both.
const std::shared_ptr<Grid16>* MapData::layer(LogicCellBrushType type) const {
    if (type == LogicCellBrushType::Mask) return &masks;
    if (type == LogicCellBrushType::ClientInfo) return &clientGridInfo;
    return nullptr;
}

uint16_t MapData::GetData(LogicCellBrushType type, int32_t x, int32_t y) const {
    const auto* grid = layer(type);
    // The grid's own size is checked too: a failed re-decode may have changed width/height
    // while leaving an older grid in place.
    if (!grid || !*grid || !IsVaildPoint(x, y) || !(*grid)->contains(x, y)) return 0;
    return (*grid)->at(x, y);
}

void MapData::SetData(LogicCellBrushType type, int32_t x, int32_t y, uint16_t data) {
    const auto* grid = layer(type);
    if (!grid || !*grid || !IsVaildPoint(x, y) || !(*grid)->contains(x, y)) return;
    (*grid)->at(x, y) = data;
}

// The caller shares the grid with the map: later SetData calls show through it, and it outlives
// clearData, which drops only the map's own references.
std::shared_ptr<Grid16> MapData::GetDatas(LogicCellBrushType type) const {
    const auto* grid = layer(type);
    return grid ? *grid : nullptr;
}

// Only a stored value of exactly 1 counts; a missing table or a missing cell gives false.
bool MapData::GetSafeValue(GridCell point) const {
    if (!safeAreaDict) return false;
    auto it = safeAreaDict->find(point);
    return it != safeAreaDict->end() && it->second == 1;
}

void MapData::clearData() {
    masks.reset();
    clientGridInfo.reset();
}

bool MapData::readLayer(ByteReader& reader, const char* name, std::shared_ptr<Grid16>& target) {
    auto fail = [&](const std::string& why) {
        engine::Log::error("MapData " + std::to_string(mapId) + ": " + name + ": " + why);
        return false;
    };
    int32_t length = 0;
    if (!reader.readInt32(length)) return fail("file ends before the block length");
    // A negative length would turn into a huge size_t in the cast below.
    if (length < 0) return fail("negative block length " + std::to_string(length));
    std::span<const uint8_t> block;
    if (!reader.readBytes(size_t(length), block))
        return fail("file ends inside the block (" + std::to_string(length) + " bytes announced, " +
                    std::to_string(reader.remaining()) + " left)");
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit. Exactly 4096 x 4096 is still accepted.
    if (width < 0 || height < 0 || int64_t(width) * int64_t(height) > kMaxCellCount)
        return fail("map size " + std::to_string(width) + " x " + std::to_string(height) + " is not accepted");

    // Inflate straight into the grid: the file layout is the grid layout. A short block leaves
    // the remaining cells 0; a longer one is rejected.
    auto grid = std::make_shared<Grid16>(width, height);
    auto& cells = grid->cells();
    size_t produced = 0;
    std::string error;
    // The capacity is in bytes, two per cell. A map with no cells still needs a valid gzip stream
    // here, one that inflates to nothing.
    if (inflateInto(block, reinterpret_cast<uint8_t*>(cells.data()), cells.size() * 2, produced, error) !=
        InflateResult::Ok)
        return fail(error);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& v : cells) v = uint16_t((v >> 8) | (v << 8));
    }
    // The member is replaced only once the whole block has decoded, so a failure above leaves the
    // previous grid in place.
    target = std::move(grid);
    return true;
}

bool MapData::Deserialize(ByteReader& reader) {
    auto fail = [&](const char* why) {
        engine::Log::error("MapData " + std::to_string(mapId) + ": " + why);
        return false;
    };
    if (!reader.readInt32(width)) return fail("file ends before width");
    if (!reader.readInt32(height)) return fail("file ends before height");
    if (!reader.readFloat(cellSize)) return fail("file ends before cellSize");
    if (!reader.readInt32(mapType)) return fail("file ends before mapType");
    if (!reader.readInt32(mapLevel)) return fail("file ends before mapLevel");
    // The layers are stored one at a time: if client info fails after the mask succeeded, the new
    // mask stays beside the older client info.
    if (!readLayer(reader, "mask", masks)) return false;
    return readLayer(reader, "client info", clientGridInfo);
}

void MapData::DeserializeAsync(ByteReader& reader, const std::function<void()>& callback) {
    Deserialize(reader);
    // The callback is not told whether decoding worked. The test is needed because calling an
    // empty std::function throws.
    if (callback) callback();
}

bool MapData::DeserializeFile(std::span<const uint8_t> file) {
    ByteReader reader(file);
    if (!reader.readInt32(mapId)) {
        engine::Log::error("MapData: file ends before mapId");
        return false;
    }
    return Deserialize(reader);
}

std::optional<std::vector<uint8_t>> MapData::UnZipData(std::span<const uint8_t> data, size_t maxBytes,
                                                       std::string* error) {
    std::string why;
    // Checked up front because inflateInto narrows the input size to zlib's 32-bit counter.
    if (data.size() > size_t(INT32_MAX)) {
        if (error) *error = "gzip: input too large";
        return std::nullopt;
    }
    // zlib counts output in 32 bits.
    maxBytes = std::min<size_t>(maxBytes, UINT32_MAX);
    // Grow geometrically up to the bound so a small stream does not allocate the bound.
    std::vector<uint8_t> out(std::min<size_t>(maxBytes, std::max<size_t>(data.size() * 4, 4096)));
    // Each retry inflates from the beginning into a doubled buffer. A 1000-byte input starts at
    // 4096 bytes, then tries 8192, 16384 and so on; once the size equals maxBytes, TooLong becomes
    // a failure and the loop ends.
    for (;;) {
        size_t produced = 0;
        auto r = inflateInto(data, out.data(), out.size(), produced, why);
        if (r == InflateResult::Ok) {
            out.resize(produced);
            return out;
        }
        if (r == InflateResult::TooLong && out.size() < maxBytes) {
            out.resize(std::min(maxBytes, out.size() * 2));
            continue;
        }
        if (error) *error = why;
        return std::nullopt;
    }
}

std::vector<uint8_t> MapData::ZipData(const Grid16& grid) { return zipGrid(grid); }
std::vector<uint8_t> MapData::ZipData(const Grid8& grid) { return zipGrid(grid); }

// The first six fields must keep the order in which DeserializeFile and Deserialize read them, as
// nothing in the file labels them.
std::vector<uint8_t> MapData::SerializeFile() const {
    std::vector<uint8_t> out;
    appendLE32(out, uint32_t(mapId));
    appendLE32(out, uint32_t(width));
    appendLE32(out, uint32_t(height));
    appendLE32(out, std::bit_cast<uint32_t>(cellSize));
    appendLE32(out, uint32_t(mapType));
    appendLE32(out, uint32_t(mapLevel));
    for (const auto* layerPtr : {&masks, &clientGridInfo}) {
        // The header's size decides how a reader lays the cells out: a layer of another size
        // would come back scrambled.
        if (*layerPtr && ((*layerPtr)->width() != width || (*layerPtr)->height() != height))
            throw std::invalid_argument("map layer is " + std::to_string((*layerPtr)->width()) + " x " +
                                        std::to_string((*layerPtr)->height()) + ", the map " +
                                        std::to_string(width) + " x " + std::to_string(height));
        std::vector<uint8_t> block =
            *layerPtr ? ZipData(**layerPtr) : ZipData(Grid16(std::max(width, 0), std::max(height, 0)));
        // The length is that of the compressed block, which the reader needs to find where the
        // next layer starts.
        appendLE32(out, uint32_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace TamloFramework::Scene
