// In-place scrambling of script files with a repeating 128-byte mask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TamloFramework::Utility {

class EncDecUtil {
public:
    using Mask = std::array<uint8_t, 128>;

    // Byte i gains MaskTable[i mod 128] (mod 256); returns the same array.
    static std::vector<uint8_t>& Enc(std::vector<uint8_t>& inputs);
    // Byte i loses MaskTable[i mod 128] (mod 256); Dec(Enc(x)) == x.
    static std::vector<uint8_t>& Dec(std::vector<uint8_t>& outputs);
    static void Enc(uint8_t* data, size_t size);
    static void Dec(uint8_t* data, size_t size);
    // Kept for the interface; files are scrambled as byte arrays.
    static void EncFile(const std::string& filePath);
    static void DecFile(const std::string& filePath);

    // The mask is fixed in the build: the client unscrambles with it and the content packer scrambles
    // with it (and refuses a content project that names another), so the two cannot drift apart. The
    // sample content's mask file holds the same bytes.
    static const Mask& MaskTable();
    static const Mask& DefaultMaskTable();
    // 128 bytes as 256 hexadecimal digits (white space ignored); nullopt otherwise.
    static std::optional<Mask> ParseMask(std::string_view hex);
    static std::string FormatMask(const Mask& mask);
};

}  // namespace TamloFramework::Utility
