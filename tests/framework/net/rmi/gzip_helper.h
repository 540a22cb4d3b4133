// gzip compression for tests that build compressed frame bodies.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

// Compresses the input with a single deflate call; 16 + MAX_WBITS asks zlib for a gzip wrapper
// instead of a zlib one, and sizing the buffer from deflateBound lets Z_FINISH complete in that
// one call.
inline std::vector<uint8_t> gzipBytes(std::span<const uint8_t> in) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
