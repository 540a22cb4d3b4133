// Builders for map files and grids used by the world map tests.
#pragma once

#include "framework/world_map/map_data.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace maptest {

// Compresses in a single call, so the output buffer has to be large enough from the start. Empty
// input still gives a valid stream with header and trailer.
inline std::vector<uint8_t> gzip(const std::vector<uint8_t>& raw) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, uLong(raw.size())) + 32);
    // zlib declares its input pointer non-const but does not write through it.
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = uInt(raw.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
inline std::vector<uint8_t> le16(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

// Low byte first, so 1000 becomes e8 03 00 00; negative numbers arrive cast to their two's
// complement bits.
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A map file assembled field by field, so that tests can corrupt any part of it.
inline std::vector<uint8_t> mapFile(int32_t id, int32_t width, int32_t height, float cellSize, int32_t type,
                                    int32_t level, const std::vector<uint8_t>& maskBlock,
                                    const std::vector<uint8_t>& infoBlock) {
    // The header takes 24 bytes, then each block follows its own 4-byte length. Nothing is checked
    // against width and height, so callers can pass sizes that do not match.
    std::vector<uint8_t> f;
    put32(f, uint32_t(id));
    put32(f, uint32_t(width));
    put32(f, uint32_t(height));
    uint32_t bits;
    // Copies the bit pattern of the float; a cast would turn 1.5 into 1.
    std::memcpy(&bits, &cellSize, 4);
    put32(f, bits);
    put32(f, uint32_t(type));
    put32(f, uint32_t(level));
    put32(f, uint32_t(maskBlock.size()));
    f.insert(f.end(), maskBlock.begin(), maskBlock.end());
    put32(f, uint32_t(infoBlock.size()));
    f.insert(f.end(), infoBlock.begin(), infoBlock.end());
    return f;
}

// Grid from rows of text-like values: rows[y][x].
inline std::shared_ptr<TamloFramework::Scene::Grid16> gridFromRows(const std::vector<std::vector<uint16_t>>& rows) {
    // The first row sets the width, so no later row may be longer. No rows at all give a 0 x 0
    // grid.
    auto g = std::make_shared<TamloFramework::Scene::Grid16>(int32_t(rows.empty() ? 0 : rows[0].size()),
                                                            int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) g->at(int32_t(x), int32_t(y)) = rows[y][x];
    return g;
}

inline std::shared_ptr<TamloFramework::Scene::Grid16> openGrid(int32_t w, int32_t h) {
    auto g = std::make_shared<TamloFramework::Scene::Grid16>(w, h);
    // Every cell gets the same value, so the storage order does not matter.
    for (auto& v : g->cells()) v = 1;
    return g;
}

}  // namespace maptest
