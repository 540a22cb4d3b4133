/*
 * Masks bytes in place by adding a repeating 128-byte table, and unmasks them by subtracting it.
 * Enc and Dec undo each other only when both start at the same table position, and each call
 * starts at entry 0. Data handled in pieces must therefore be split at multiples of 128. The table
 * can also be written as hex text and read back.
 */
#include "framework/update/formats/enc_dec_util.h"

namespace TamloFramework::Utility {

namespace {
constexpr EncDecUtil::Mask kDefaultMask = {
    0x15, 0xdf, 0xa8, 0xdd, 0x9a, 0xec, 0x0f, 0xf2, 0xfb, 0x07, 0x5a, 0x5a, 0xd9, 0x31, 0x99, 0x53,
    0x89, 0x88, 0x76, 0x3f, 0x4f, 0x43, 0x1f, 0x75, 0xf1, 0x52, 0x48, 0xf5, 0x13, 0x22, 0xc2, 0x92,
    0xcd, 0x78, 0xef, 0xd0, 0x9d, 0x8b, 0xfb, 0x27, 0xd9, 0x3d, 0x1f, 0x22, 0x87, 0x48, 0x40, 0x1e,
    0x28, 0xa3, 0x39, 0x1c, 0xae, 0x77, 0xe4, 0xab, 0x31, 0x3b, 0x28, 0x7a, 0xd2, 0xc2, 0x51, 0x39,
    0xaf, 0xd8, 0xbb, 0xd9, 0x96, 0xfd, 0xf2, 0xd6, 0x45, 0xa8, 0x5f, 0xd6, 0xc3, 0x54, 0xe3, 0xfd,
    0xf5, 0x58, 0x5f, 0x47, 0x0a, 0xde, 0x32, 0x9c, 0xf2, 0x44, 0x9e, 0x51, 0x68, 0x70, 0x9f, 0x0a,
    0x1f, 0x2e, 0x63, 0xbe, 0xd4, 0x3d, 0x28, 0x50, 0x77, 0x77, 0xaa, 0xc7, 0xbd, 0x26, 0xce, 0x20,
    0x6b, 0x1d, 0xc2, 0x44, 0x94, 0xd9, 0xe0, 0x74, 0xda, 0x1d, 0x81, 0x3e, 0x71, 0x47, 0x24, 0x14,
};

// Enc, Dec and MaskTable all take their table from here, so both directions stay matched.
const EncDecUtil::Mask& currentMask() { return kDefaultMask; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void EncDecUtil::Enc(uint8_t* data, size_t size) {
    const Mask& m = currentMask();
    // The cast keeps the low eight bits, so sums wrap: 0xf0 with a mask byte of 0x20 becomes 0x10,
    // and Dec's subtraction wraps back to 0xf0.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(data[i] + m[i % 128]);
}

void EncDecUtil::Dec(uint8_t* data, size_t size) {
    const Mask& m = currentMask();
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(data[i] - m[i % 128]);
}

std::vector<uint8_t>& EncDecUtil::Enc(std::vector<uint8_t>& inputs) {
    Enc(inputs.data(), inputs.size());
    return inputs;
}

std::vector<uint8_t>& EncDecUtil::Dec(std::vector<uint8_t>& outputs) {
    Dec(outputs.data(), outputs.size());
    return outputs;
}

void EncDecUtil::EncFile(const std::string&) {}
void EncDecUtil::DecFile(const std::string&) {}

const EncDecUtil::Mask& EncDecUtil::MaskTable() { return currentMask(); }
const EncDecUtil::Mask& EncDecUtil::DefaultMaskTable() { return kDefaultMask; }

// Accepts exactly two digits per mask byte, in either case, with whitespace allowed anywhere, even
// inside a pair. high holds a pending first digit, or -1 when there is none: '4' then 'f' gives 4
// * 16 + 15 = 79.
std::optional<EncDecUtil::Mask> EncDecUtil::ParseMask(std::string_view hex) {
    Mask mask{};
    size_t n = 0;
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int v = hexDigit(c);
        // The size check also stops a surplus digit before it could be written past the end of the
        // mask.
        if (v < 0 || n >= mask.size()) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            mask[n++] = static_cast<uint8_t>(high * 16 + v);
            high = -1;
        }
    }
    // Too few bytes or a leftover half pair gives no mask at all, rather than one partly filled
    // with zeros.
    if (n != mask.size() || high >= 0) return std::nullopt;
    return mask;
}

std::string EncDecUtil::FormatMask(const Mask& mask) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < mask.size(); ++i) {
        out += digits[mask[i] >> 4];
        out += digits[mask[i] & 15];
        // Breaks the line after every 16 bytes; ParseMask skips these breaks, so its result equals
        // the mask formatted here.
        if (i % 16 == 15) out += '\n';
    }
    return out;
}

}  // namespace TamloFramework::Utility
