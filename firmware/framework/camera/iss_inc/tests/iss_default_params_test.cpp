// The default ISP parameter set, read as the bytes the ISP driver reads: the
// set's head (16-bit header, 32-bit module mask, two 16-bit values, 16-bit
// update flags, three bytes with the raw input code in the middle) and its
// ordered list of block pointers from offset 0x14, group by group, with the
// blocks' contents where the defaults are given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iss_inc.h"

namespace {

template <typename T>
T at(const void* base, size_t off) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
    return v;
}

// Pointer n (0-based) of the set's list.
const void* block(const ISP_SETTINGS& s, int n) { return at<const void*>(&s, 0x14 + 4 * size_t(n)); }
constexpr int kBlocks = (sizeof(ISP_SETTINGS) - 0x14) / 4;

std::vector<int16_t> s16(const void* p, int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    std::memcpy(v.data(), p, 2 * size_t(n));
    return v;
}

TEST(IssDefaultParams, HeadAndBlockListGroupByGroup) {
    ISP_SETTINGS s;
    std::memset(&s, 0xA5, sizeof s);
    iss_default_params_init(&s);
    ASSERT_EQ(kBlocks, 35);
    // The head.
    EXPECT_EQ(at<uint16_t>(&s, 0x00), 3u);          // header
    EXPECT_EQ(at<uint32_t>(&s, 0x04), 0xE67FFu);    // module enable mask (bit 11 off)
    EXPECT_EQ(at<uint16_t>(&s, 0x08), 15u);         // first 16-bit value
    EXPECT_EQ(at<uint16_t>(&s, 0x0A), 0xFFFFu);     // second 16-bit value
    EXPECT_EQ(at<uint16_t>(&s, 0x0C), 0u);          // update flags
    EXPECT_EQ(at<uint8_t>(&s, 0x0E), 0u);           // the byte before the raw input code
    EXPECT_EQ(at<uint8_t>(&s, 0x0F), 6u);           // raw input code
    EXPECT_EQ(at<uint8_t>(&s, 0x10), 0u);           // the byte after it, set by no group
    // Group 1: five blocks, group 2: twenty (the first two one table),
    // then one slot no group sets, group 3: four (the second and third one
    // table), group 4: two two bytes apart, group 5: the last three.
    for (int n = 0; n < 25; ++n) EXPECT_NE(block(s, n), nullptr) << n;
    EXPECT_EQ(block(s, 5), block(s, 6));
    EXPECT_EQ(block(s, 25), nullptr);
    for (int n = 26; n < kBlocks; ++n) EXPECT_NE(block(s, n), nullptr) << n;
    EXPECT_EQ(block(s, 27), block(s, 28));
    EXPECT_NE(block(s, 26), block(s, 27));
    EXPECT_NE(block(s, 29), block(s, 28));
    EXPECT_EQ(static_cast<const uint8_t*>(block(s, 31)) - static_cast<const uint8_t*>(block(s, 30)), 2);
}

TEST(IssDefaultParams, ColourBlocksAndAdjustedBlocks) {
    ISP_SETTINGS s;
    iss_default_params_init(&s);
    // Group 2's seventh, eighth and ninth blocks: colour correction,
    // identity, RGB to YCbCr (Q8, row by row, then three offsets).
    struct Colour {
        int n;       // place in the list
        size_t head; // bytes before the two pointers
        std::vector<int16_t> coeffs, offsets;
    };
    const Colour colours[] = {
        {11, 0, {442, -194, 8, -136, 441, -49, -18, -315, 400}, {0, 0, 0}},
        {12, 0, {256, 0, 0, 0, 256, 0, 0, 0, 256}, {0, 0, 0}},
        {13, 4, {77, 150, 29, -43, -85, 128, 128, -107, -21}, {0, 128, 128}},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.n);
        const void* b = block(s, c.n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(s16(at<const void*>(b, c.head), 9), c.coeffs);
        EXPECT_EQ(s16(at<const void*>(b, c.head + 4), 3), c.offsets);
    }
    EXPECT_EQ(at<uint16_t>(block(s, 13), 0), 4096u);
    EXPECT_EQ(at<uint16_t>(block(s, 13), 2), 0u);

    // The first block (the shading block): its flag byte and table word
    // cleared, its pitch a quarter of its width 640 on a multiple of 4, its
    // second flag byte 1.
    const auto* shading = static_cast<const ISIF_SHADING_STATE*>(block(s, 0));
    EXPECT_EQ(shading->enable, 0u);
    EXPECT_EQ(shading->table, 0u);
    EXPECT_EQ(shading->width, 640u);
    EXPECT_EQ(shading->pitch, 160u);
    EXPECT_EQ(shading->initX, 1u);
    // The second block's signed field is -200 at every init, whatever a
    // user of the set wrote there since.
    auto* group8 = const_cast<ISIF_GROUP8_SETTINGS*>(static_cast<const ISIF_GROUP8_SETTINGS*>(block(s, 1)));
    EXPECT_EQ(at<int16_t>(group8, 4), -200);
    group8->h4 = 12;
    ISP_SETTINGS again;
    iss_default_params_init(&again);
    EXPECT_EQ(at<int16_t>(block(again, 1), 4), -200);

    // The twentieth block is the processing descriptor the resize helper
    // fills: eight bytes, a window block of sixteen 16-bit fields, two
    // bytes, a 4-byte block.
    const void* desc = block(s, 19);
    ASSERT_NE(desc, nullptr);
    EXPECT_NE(at<const void*>(desc, 8), nullptr);
    EXPECT_NE(at<const void*>(desc, 16), nullptr);
    iss_default_params_init(nullptr);   // no set: nothing happens
}

}  // namespace
