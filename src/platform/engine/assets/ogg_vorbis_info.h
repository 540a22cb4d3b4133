// The format of an Ogg Vorbis stream (channels, rate, length) read from its pages and headers,
// without decoding audio: what a bundle needs to know of a clip before anything plays it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace engine {

struct OggVorbisInfo {
    int channels = 0;
    int sampleRate = 0;
    int64_t samples = 0;  // per channel: the granule position of the stream's last page
};

// Checks every page (capture pattern, bounds, CRC) of the first logical stream and its three
// Vorbis headers (identification, comment, setup). Nothing on failure, with `why` set.
std::optional<OggVorbisInfo> readOggVorbisInfo(std::span<const uint8_t> bytes, std::string& why);

}  // namespace engine
