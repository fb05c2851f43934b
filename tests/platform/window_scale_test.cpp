// The window's processor-side scaling: which source pixels each output row and column shows
// and how two are mixed, at sizes that are whole multiples of the picture and sizes that are
// not, down to the edges of the picture.
#include "platform/window_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string taps_text(const std::vector<ScaleTap>& taps)
{
    std::string s;
    for (const ScaleTap& t : taps) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(t.a);
        s += ',';
        s += std::to_string(t.b);
        s += ',';
        s += std::to_string(t.w);
    }
    return s;
}

TEST(WindowScaleTaps, SmallAxesTapByTap)
{
    struct Case {
        uint32_t source, output;
        const char* taps;  // a,b,w per output pixel
    };
    const Case cases[] = {
        {4, 4, "0,0,0 1,1,0 2,2,0 3,3,0"},  // the picture's own size
        {2, 4, "0,0,0 0,0,0 1,1,0 1,1,0"},  // a whole factor: blocks only
        {1, 5, "0,0,0 0,0,0 0,0,0 0,0,0 0,0,0"},
        {2, 3, "0,0,0 0,1,128 1,1,0"},               // blown up 2x, then 4 -> 3
        {3, 2, "0,1,64 1,2,192"},                    // smaller than the picture
        {3, 4, "0,0,0 0,1,192 1,2,64 2,2,0"},        // 6 -> 4
        {3, 5, "0,0,0 0,1,77 1,1,0 1,2,179 2,2,0"},  // 6 -> 5
    };
    for (const Case& c : cases) {
        std::vector<ScaleTap> taps;
        window_scale_taps(c.source, c.output, taps);
        EXPECT_EQ(taps_text(taps), c.taps) << c.source << " -> " << c.output;
    }
}

TEST(WindowScaleTaps, TheWindowsSizesAtChosenPositions)
{
    struct Case {
        uint32_t source, output, at;
        ScaleTap tap;
    };
    const Case cases[] = {
        {320, 960, 0, {0, 0, 0}},
        {320, 960, 958, {319, 319, 0}},
        {320, 960, 959, {319, 319, 0}},
        {200, 720, 0, {0, 0, 0}},    // 800 -> 720: the first row is the first block
        {200, 720, 3, {0, 1, 100}},  // the first row that crosses a block's edge
        {200, 720, 4, {1, 1, 0}},
        {200, 720, 719, {199, 199, 0}},
        {320, 1000, 1, {0, 0, 0}},  // 1280 -> 1000
        {320, 1000, 3, {0, 1, 251}},
        {320, 1000, 999, {319, 319, 0}},
    };
    for (const Case& c : cases) {
        std::vector<ScaleTap> taps;
        window_scale_taps(c.source, c.output, taps);
        ASSERT_EQ(taps.size(), c.output);
        const ScaleTap& t = taps[c.at];
        EXPECT_EQ(taps_text({t}), taps_text({c.tap}))
            << c.source << " -> " << c.output << " at " << c.at;
    }
}

// Every size from the smallest window to a large screen: taps stay inside the picture, go
// forward, mix only neighbours, and whole multiples mix nothing.
TEST(WindowScaleTaps, EverySizeStaysInsideAndGoesForward)
{
    for (uint32_t source : {1u, 2u, 3u, 200u, 320u}) {
        for (uint32_t output = 1; output <= 2600; output += (output < 64 ? 1 : 37)) {
            std::vector<ScaleTap> taps;
            window_scale_taps(source, output, taps);
            ASSERT_EQ(taps.size(), output);
            SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(output));
            const bool whole = output % source == 0;
            uint32_t last = 0;
            for (uint32_t x = 0; x < output; ++x) {
                const ScaleTap& t = taps[x];
                ASSERT_LT(t.b, source) << "at " << x;
                ASSERT_GE(t.a, last) << "at " << x;
                ASSERT_TRUE(t.w == 0 ? t.b == t.a : (t.b == t.a + 1 && t.w < 256)) << "at " << x;
                if (whole) {
                    const uint32_t block = x / (output / source);
                    ASSERT_EQ(taps_text({t}), taps_text({{block, block, 0}})) << "at " << x;
                }
                last = t.a;
            }
            if (output >= source) {
                EXPECT_EQ(taps_text({taps.front()}), "0,0,0");
                EXPECT_EQ(taps.back().a, source - 1);
            }
        }
    }
}

TEST(WindowScale, TwoByTwoToThreeByThreeMixesColumnsThenRows)
{
    const uint32_t src[] = {0x000000, 0xFFFFFF, 0x804020, 0x000000};
    // Rows 5 words apart: the two words past each row are not the picture's.
    std::vector<uint32_t> dst(15, 0xDEADBEEF);
    ScaleWork work;
    window_scale(src, 2, 2, dst.data(), 3, 3, 5, work);
    const uint32_t want[] = {
        0x000000, 0x808080, 0xFFFFFF, 0xDEADBEEF, 0xDEADBEEF,  //
        0x402010, 0x605048, 0x808080, 0xDEADBEEF, 0xDEADBEEF,  //
        0x804020, 0x402010, 0x000000, 0xDEADBEEF, 0xDEADBEEF,
    };
    for (size_t i = 0; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], want[i]) << "word " << i;
}

// Weights other than a half, across columns (one pixel at a time) and across rows (whole
// rows at once): a swapped weight or a carry between channels changes these.
TEST(WindowScale, UnevenWeightsAcrossColumnsAndRows)
{
    {
        const uint32_t src[] = {0xFFFFFF, 0x000000, 0xFF00FF};  // 3 -> 2: weights 64, 192
        uint32_t dst[2] = {};
        ScaleWork work;
        window_scale(src, 3, 1, dst, 2, 1, 2, work);
        EXPECT_EQ(dst[0], 0xBFBFBFu);
        EXPECT_EQ(dst[1], 0xBF00BFu);
    }
    {
        // 37 columns, so that whole-row mixing has a tail past any vector width.
        const uint32_t w = 37;
        std::vector<uint32_t> src(w * 3), dst(w * 2);
        for (uint32_t x = 0; x < w; ++x) {
            src[x] = 0xFFFFFF;
            src[w + x] = x * 0x010203;
            src[2 * w + x] = 0xFF00FF;
        }
        ScaleWork work;
        window_scale(src.data(), w, 3, dst.data(), w, 2, w, work);
        auto mix = [](uint32_t p, uint32_t q, uint32_t wt) {
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8)
                out |= ((((p >> shift) & 255) * (256 - wt) + ((q >> shift) & 255) * wt + 128) >> 8)
                       << shift;
            return out;
        };
        for (uint32_t x = 0; x < w; ++x) {
            EXPECT_EQ(dst[x], mix(0xFFFFFF, x * 0x010203, 64)) << "column " << x;
            EXPECT_EQ(dst[w + x], mix(x * 0x010203, 0xFF00FF, 192)) << "column " << x;
        }
    }
}

// The work kept between calls: a new picture or a new size is never shown with rows of the
// previous one.
TEST(WindowScale, KeptWorkFollowsNewPicturesAndSizes)
{
    std::vector<uint32_t> a(320 * 200, 0x112233), b(320 * 200, 0x445566);
    std::vector<uint32_t> dst(960 * 720);
    ScaleWork work;
    window_scale(a.data(), 320, 200, dst.data(), 960, 720, 960, work);
    EXPECT_EQ(dst.front(), 0x112233u);
    EXPECT_EQ(dst.back(), 0x112233u);
    window_scale(b.data(), 320, 200, dst.data(), 960, 720, 960, work);
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0x445566u) << "word " << i;
    // Two rows: the rows kept from the latest call are the very rows the next one needs.
    const uint32_t one[] = {0x111111, 0x222222}, two[] = {0x333333, 0x444444};
    uint32_t tall[4];
    ScaleWork fresh;
    window_scale(one, 1, 2, tall, 1, 4, 1, fresh);
    window_scale(two, 1, 2, tall, 1, 4, 1, fresh);
    EXPECT_EQ(tall[0], 0x333333u);
    EXPECT_EQ(tall[3], 0x444444u);
    b[319] = 0xFFFFFF;  // the first row's last pixel, shown in its own corner at any size
    window_scale(b.data(), 320, 200, dst.data(), 700, 500, 700, work);
    EXPECT_EQ(dst[699], 0xFFFFFFu);
    EXPECT_EQ(dst[700], 0x445566u);
    EXPECT_EQ(dst[700 * 500 - 1], 0x445566u);
}

}  // namespace
