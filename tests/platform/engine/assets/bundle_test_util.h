// Helpers for bundle tests: raw zip archives (also hostile ones), PNG and WAV bytes.
#pragma once

#include <stb_image_write.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::test {

// Builds small test inputs in memory, so the bundle tests need no files on disk. The zip builder
// lets libzip write into a growable buffer and reads the finished archive back out, while the
// image and sound builders fill in pixels or header fields themselves. Each helper returns its own
// byte vector and shares no state with the others, so an image or sound can be wrapped as a string
// and passed on as a zip member.
inline std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A zip with the given members, written as given (no validation): for malformed bundles.
inline std::vector<uint8_t> rawZip(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
    // Closing the archive gives up its reference to the buffer. This extra one keeps the buffer
    // alive so it can be read afterwards.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
    for (const auto& [name, data] : members) {
        // The final 0 leaves ownership with the caller: libzip only points at the string, which
        // must live until zip_close reads it.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    // Members are only queued until here; closing writes the archive into the buffer.
    zip_close(z);
    std::vector<uint8_t> bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(out, &st);
    zip_source_open(out);
    bytes.resize(st.size);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&ze);
    return bytes;
}

// An RGBA PNG of w x h whose pixel (x, y) is (x, y, 7, 255).
inline std::vector<uint8_t> makePng(int w, int h) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding: with w = 3, pixel (2, 1) starts at byte (1 * 3 + 2)
            // * 4 = 20.
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            // Coordinates wrap at 256, so x = 256 stores 0 again.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    std::vector<uint8_t> png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            // Appending keeps the result right however many chunks the encoder hands over.
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, w, h, 4, rgba.data(), w * 4);
    return png;
}

// 16-bit PCM WAV of `frames` silent frames.
inline std::vector<uint8_t> makeWav(int channels, int rate, int frames) {
    auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
        // WAV numbers are little-endian, so the lowest byte goes first: 0x01020304 becomes 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    auto put16 = [](std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    // Two bytes per sample: 100 stereo frames take 400 bytes.
    const uint32_t dataSize = static_cast<uint32_t>(frames * channels * 2);
    std::vector<uint8_t> w;
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own eight-byte header: 4 bytes for WAVE, 24 for the fmt chunk
    // and 8 for the data header make 36.
    put32(w, 36 + dataSize);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(w, 16);
    put16(w, 1);
    put16(w, static_cast<uint16_t>(channels));
    put32(w, static_cast<uint32_t>(rate));
    put32(w, static_cast<uint32_t>(rate * channels * 2));
    put16(w, static_cast<uint16_t>(channels * 2));
    put16(w, 16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put32(w, dataSize);
    // Signed 16-bit silence is zero.
    w.resize(w.size() + dataSize, 0);
    return w;
}

}  // namespace tamlo::test
