// Fuzz target: the script mask file (256 hexadecimal digits) and the unscrambling of script bytes.
// A parsed mask prints back to itself, and unscrambling any bytes is undone by scrambling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "framework/update/formats/enc_dec_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TamloFramework::Utility::EncDecUtil;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto mask = EncDecUtil::ParseMask(text);
    if (mask) {
        auto again = EncDecUtil::ParseMask(EncDecUtil::FormatMask(*mask));
        if (!again || *again != *mask) std::abort();
    }
    // The input itself as a scrambled script: unscramble, scramble back, compare.
    std::vector<uint8_t> bytes(data, data + size);
    EncDecUtil::Dec(bytes);
    EncDecUtil::Enc(bytes);
    if (bytes != std::vector<uint8_t>(data, data + size)) std::abort();
    return 0;
}
