/*
 * Checks the byte mask used on scripts: Enc adds a repeating 128-byte table to a buffer, Dec
 * subtracts it again, and both work on the caller's vector. The table also has a hexadecimal text
 * form, which must parse back to the same bytes and be refused when malformed.
 */
#include <gtest/gtest.h>

#include "framework/update/formats/enc_dec_util.h"

using TamloFramework::Utility::EncDecUtil;

TEST(EncDecUtil, DecUndoesEncInPlaceAndTheMaskRepeatsEvery128Bytes) {
    const auto& mask = EncDecUtil::MaskTable();
    std::vector<uint8_t> data(300);
    // 300 bytes cover the mask twice and 44 bytes more, so both wraps are seen.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const auto original = data;
    std::vector<uint8_t>& same = EncDecUtil::Enc(data);
    EXPECT_EQ(&same, &data);
    EXPECT_EQ(data.size(), original.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // The sum is computed as int, and the cast brings it back to modulo 256. Byte 128 uses
        // mask[0] again.
        ASSERT_EQ(data[i], static_cast<uint8_t>(original[i] + mask[i % 128])) << i;
    }
    EXPECT_EQ(EncDecUtil::Dec(data), original);

    // Zeros expose the subtraction by itself: a mask byte of 1 would leave 255.
    std::vector<uint8_t> zeros(300, 0);
    EncDecUtil::Dec(zeros);
    for (size_t i = 0; i < zeros.size(); ++i) ASSERT_EQ(zeros[i], static_cast<uint8_t>(-mask[i % 128])) << i;

    std::vector<uint8_t> empty;
    EXPECT_TRUE(EncDecUtil::Enc(empty).empty());
}

TEST(EncDecUtil, MaskHasATextForm) {
    EncDecUtil::Mask custom{};
    for (size_t i = 0; i < custom.size(); ++i) custom[i] = static_cast<uint8_t>(255 - i);
    auto text = EncDecUtil::FormatMask(custom);
    EXPECT_EQ(EncDecUtil::ParseMask(text), custom);
    // Two digits make one byte, so these are one byte short, one byte long, and the right length
    // with digits that are not hexadecimal.
    EXPECT_FALSE(EncDecUtil::ParseMask(text.substr(2)));
    EXPECT_FALSE(EncDecUtil::ParseMask(text + "00"));
    EXPECT_FALSE(EncDecUtil::ParseMask("zz" + text.substr(2)));
    EXPECT_EQ(EncDecUtil::ParseMask(EncDecUtil::FormatMask(EncDecUtil::MaskTable())), EncDecUtil::DefaultMaskTable());
}
