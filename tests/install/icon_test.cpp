// The desktop entry's icon as the data builder draws it.
#include "icon.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// opaque asks for an alpha of exactly 255, and false for exactly 0; a half-covered edge pixel
// would fit neither.
struct Pixel {
    int x, y;
    bool opaque;
};

TEST(Icon, RoundedSquareWithTheFlareInTheMiddle)
{
    for (int size : {48, 128, 256}) {
        std::vector<uint8_t> rgba = icon_draw(size);
        ASSERT_EQ(rgba.size(), size_t(size) * size * 4) << size;
        // Pixels lie row by row, four bytes each: at size 48, (24, 22) starts at byte (22 * 48 +
        // 24) * 4 = 4320.
        auto at = [&](int x, int y) { return &rgba[(size_t(y) * size + x) * 4]; };
        const int last = size - 1, mid = size / 2;
        // Corners clear (rounded), edges' middles and the middle covered.
        const Pixel pixels[] = {{0, 0, false},   {last, 0, false}, {0, last, false},
                                {last, last, false}, {mid, 0, true}, {0, mid, true},
                                {mid, last, true}, {last, mid, true}, {mid, mid * 46 / 50, true}};
        for (const Pixel& p : pixels)
            EXPECT_EQ(at(p.x, p.y)[3], p.opaque ? 255 : 0) << size << ": " << p.x << "," << p.y;
        // The flare's core is near white; the walls are blue, not grey.
        const uint8_t* core = at(mid, size * 46 / 100);
        EXPECT_GT(core[0], 240) << size;
        EXPECT_GT(core[1], 200) << size;
        const uint8_t* wall = at(size / 8, size / 2);
        // The bytes are promoted to int, so adding 60 cannot wrap.
        EXPECT_GT(wall[2], wall[0] + 60) << size;
        EXPECT_EQ(rgba, icon_draw(size)) << "the same bytes every time";
    }
    EXPECT_TRUE(icon_draw(0).empty());
}

TEST(Icon, PngWriteFailureSaysWhere)
{
    std::string error;
    // The parent folder does not exist, so the file cannot be created.
    EXPECT_FALSE(icon_write_png("/nonexistent-folder/retrace.png", 48, &error));
    EXPECT_NE(error.find("/nonexistent-folder/retrace.png"), std::string::npos) << error;
    EXPECT_FALSE(icon_write_png(testing::TempDir() + "/icon.png", 0, &error));
    std::filesystem::path path = testing::TempDir() + "/icon-48.png";
    ASSERT_TRUE(icon_write_png(path.string(), 48, &error)) << error;
    // A PNG's signature, header and end chunk take 45 bytes together, so passing 100 needs image
    // data as well.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    std::filesystem::remove(path);
}

}  // namespace
