/*
 * Reads channels, sample rate and length of an Ogg Vorbis stream by walking its pages from front
 * to back. Each page is bounds-checked and checksummed before its fields are used; pages of the
 * first stream then update the last known position and feed their segments into the three header
 * packets. The identification header is checked only after the walk, so damage in a late page also
 * fails the call.
 */
#include "platform/engine/assets/ogg_vorbis_info.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace engine {

namespace {

constexpr size_t kPageHeader = 27;
constexpr uint64_t kNoGranule = ~0ull;  // a page on which no packet ends

// The top byte is widened before the shift, since as an int a value of 0x80 or more would reach
// the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// The page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, start and end 0.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // Divides one byte, placed in the top bits, by the polynomial bit by bit; pageCrc()
            // can then advance a whole byte per lookup.
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t pageCrc(const uint8_t* page, size_t size) {
    const auto& table = crcTable();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];  // the stored checksum counts as zero
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

// The start of a header packet (its type byte and "vorbis", the identification's 30 bytes) and its length.
struct HeaderPacket {
    std::array<uint8_t, 30> head{};
    size_t size = 0;
    bool startsWith(uint8_t type) const {
        return size >= 7 && head[0] == type && std::memcmp(head.data() + 1, "vorbis", 6) == 0;
    }
};

}  // namespace

std::optional<OggVorbisInfo> readOggVorbisInfo(std::span<const uint8_t> bytes, std::string& why) {
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    std::array<HeaderPacket, 3> headers;
    size_t headerCount = 0;
    HeaderPacket partial;  // the header packet being put together across segments and pages
    uint32_t serial = 0;
    uint64_t lastGranule = kNoGranule;
    bool first = true;
    size_t pos = 0;
    while (pos < n) {
        // The length test comes first, so the fixed header can be read without running past the
        // input.
        if (n - pos < kPageHeader || std::memcmp(d + pos, "OggS", 4) != 0 || d[pos + 4] != 0) {
            why = "bytes at " + std::to_string(pos) + " are no Ogg page";
            return std::nullopt;
        }
        const uint8_t* page = d + pos;
        const size_t segments = page[26];
        // The segment table must lie inside the input before its bytes are summed.
        if (n - pos < kPageHeader + segments) {
            why = "the last page is cut short";
            return std::nullopt;
        }
        size_t body = 0;
        // The body length is the sum of the lacing values: two segments of 255 and 45 give 300,
        // and a page of 27 + 2 + 300 = 329 bytes.
        for (size_t i = 0; i < segments; ++i) body += page[kPageHeader + i];
        const size_t pageSize = kPageHeader + segments + body;
        if (n - pos < pageSize) {
            why = "the last page is cut short";
            return std::nullopt;
        }
        if (pageCrc(page, pageSize) != le32(page + 22)) {
            why = "the page at " + std::to_string(pos) + " fails its checksum";
            return std::nullopt;
        }
        if (first) {
            // Bit 0x02 marks the page that begins a logical stream.
            if (!(page[5] & 0x02)) {
                why = "the stream does not begin with a first page";
                return std::nullopt;
            }
            serial = le32(page + 14);
            first = false;
        }
        // Pages of other streams have passed the same bounds and checksum tests but add nothing to
        // the result.
        if (le32(page + 14) == serial) {
            const uint64_t granule = le64(page + 6);
            // This test has to precede the sign test: the marker has all bits set and would
            // otherwise count as negative.
            if (granule != kNoGranule) {
                if (granule > static_cast<uint64_t>(INT64_MAX)) {
                    why = "a page has a negative position";
                    return std::nullopt;
                }
                lastGranule = granule;
            }
            const uint8_t* data = page + kPageHeader + segments;
            for (size_t i = 0; i < segments && headerCount < headers.size(); ++i) {
                const size_t len = page[kPageHeader + i];
                // Only the first 30 bytes are stored while size counts them all. For a 300-byte
                // packet the segment of 255 stores 30 and the segment of 45 stores none. The inner
                // min keeps the unsigned subtraction from wrapping once size passes 30.
                const size_t keep = std::min(len, partial.head.size() - std::min(partial.size, partial.head.size()));
                if (keep > 0) std::memcpy(partial.head.data() + partial.size, data, keep);
                partial.size += len;
                data += len;
                if (len < 255) {  // a lacing value below 255 ends the packet
                    // A packet of exactly 255 bytes ends here through a following segment of
                    // length 0; a packet still open at the page's end carries on in the next page.
                    headers[headerCount++] = partial;
                    partial = {};
                }
            }
        }
        pos += pageSize;
    }
    // Still set only when the input is empty, as any other input has returned or cleared it.
    if (first) {
        why = "no Ogg page";
        return std::nullopt;
    }
    const HeaderPacket& id = headers[0];
    if (headerCount < 3 || !id.startsWith(1) || !headers[1].startsWith(3) || !headers[2].startsWith(5)) {
        why = "the Vorbis headers are missing";
        return std::nullopt;
    }
    const uint8_t* h = id.head.data();
    // Both block sizes are exponents of two: 0xb8 gives short 8 (256 samples) and long 11 (2048).
    const int blockShort = h[28] & 0x0f, blockLong = h[28] >> 4;
    OggVorbisInfo info;
    info.channels = h[11];
    // Clamped because a larger rate would not fit the int.
    info.sampleRate = static_cast<int>(std::min<uint32_t>(le32(h + 12), INT32_MAX));
    if (id.size != 30 || le32(h + 7) != 0 || info.channels == 0 || info.sampleRate == 0 || blockShort < 6 ||
        blockLong > 13 || blockShort > blockLong || !(h[29] & 1)) {
        why = "the Vorbis identification header is invalid";
        return std::nullopt;
    }
    info.samples = lastGranule == kNoGranule ? 0 : static_cast<int64_t>(lastGranule);
    return info;
}

}  // namespace engine
