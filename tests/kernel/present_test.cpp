// Colour tables, expansion, clearing and presentation at every depth, read back from the
// headless screen.
#include "kernel_fixture.h"
#include "platform/display_internal.h"
#include "../vector_state.h"

#include <vector>

namespace {

TEST(KernelPixels, ConvertsToFifteenAndSixteenBits)
{
    struct Case {
        uint32_t p;
        uint16_t d15, d16;
    };
    const Case cases[] =
        {
            {0x00FFFFFF, 0x7FFF, 0xFFFF}, {0x00123456, 0x08CA, 0x11AA},
            {0x00808080, 0x4210, 0x8410}, {0x00000000, 0x0000, 0x0000},
            {0xFF070307, 0x0000, 0x0000},  // bits below the kept ones and the top byte vanish
            {0x00F80000, 0x7C00, 0xF800}, {0x0000FC00, 0x03E0, 0x07E0},
        };
    for (const Case& c : cases) {
        EXPECT_EQ(krnl_pixel_15(c.p), c.d15) << std::hex << c.p;
        EXPECT_EQ(krnl_pixel_16(c.p), c.d16) << std::hex << c.p;
    }
}

TEST(KernelCopy, CopiesEveryByteAtEveryOffsetAndLength)
{
    // Lengths around the 64-byte steps, source and destination out of step with each other.
    std::vector<uint8_t> from(256064), to(256064);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = uint8_t(i * 131 + 7);
    for (const size_t bytes :
         {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(200), size_t(256000)})
        for (const size_t shift : {size_t(0), size_t(5), size_t(16)}) {
            std::fill(to.begin(), to.end(), uint8_t(0xEE));
            krnl_copy(to.data() + shift, from.data() + 3, bytes);
            for (size_t i = 0; i < to.size(); ++i) {
                const bool inside = i >= shift && i < shift + bytes;
                ASSERT_EQ(to[i], inside ? from[i - shift + 3] : 0xEE)
                    << bytes << " bytes to +" << shift << ", byte " << i;
            }
        }
}

TEST(KernelPalette, ThirdByteBecomesRedFirstByteBlue)
{
    uint8_t palette[768] = {};
    palette[15] = 1;
    palette[16] = 2;
    palette[17] = 3;
    palette[765] = 0xFF;
    palette[766] = 0x80;
    palette[767] = 0x01;
    uint32_t table[256];
    krnl_palette_to_table(nullptr, palette, table);
    EXPECT_EQ(table[5], 0x00030201u);
    EXPECT_EQ(table[255], 0x000180FFu);
    EXPECT_EQ(table[0], 0u);
}

// A kernel on the headless card, started from krnl.cfg in a temporary directory.
struct KernelAt : ::testing::Test {
    kt::TempDir dir;
    Kernel kernel;
    void start(const std::string& cfg)
    {
        testing::internal::CaptureStdout();
        kt::init_with_cfg(&kernel, cfg);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { krnl_shutdown(&kernel); }
};

TEST_F(KernelAt, ExpandKeepsTheRedByte)
{
    start("320 200 32");
    std::vector<uint8_t> image(KRNL_FRAME_BYTES, 0);
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
    uint32_t table[256] = {};
    table[7] = 0x00123456;
    image[0] = 7;
    image[1] = 7;
    frame[0] = 0x00AB0000;
    frame[1] = 0x00000000;
    frame[2] = 0xCD00FFFF;      // index 0: blue and green from table[0] = 0, red and top kept
    frame[64000] = 0x11111111;  // beyond the mode's 64000 pixels: untouched
    krnl_expand_indexed(&kernel, image.data(), image.size(), frame.data(), frame.size(), table);
    EXPECT_EQ(frame[0], 0x00AB3456u);
    EXPECT_EQ(frame[1], 0x00003456u);
    EXPECT_EQ(frame[2], 0xCD000000u);
    EXPECT_EQ(frame[64000], 0x11111111u);
}

TEST_F(KernelAt, ExpandMatchesThePixelRuleForEveryLength)
{
    // Every index and frame word busy; lengths around the eight- and sixty-four-pixel steps of
    // the vector loops.
    start("320 200 32");
    uint32_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = uint32_t(c) * 2654435761u;
    std::vector<uint8_t> image(KRNL_FRAME_BYTES);
    std::vector<uint32_t> before(KRNL_FRAME_WORDS);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 97 + (i >> 9));
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = uint32_t(i) * 40503u ^ 0xA5A5F00Fu;
    // Every way this build has of expanding gives the same bytes.
    const KrnlPath best = krnl_path();
    for (int p = KRNL_PATH_PORTABLE; p < KRNL_PATHS; ++p) {
        if (!krnl_use_path(KrnlPath(p)))
            continue;
        for (const size_t bytes : {0, 7, 8, 13, 63, 64, 65, 127, 136, 64000}) {
            std::vector<uint32_t> frame = before;
            EXPECT_NE(upper_state_after([&] {
                          krnl_expand_indexed(&kernel, image.data(), bytes, frame.data(),
                                              frame.size(), table);
                      }),
                      UPPER_IN_USE)
                << "path " << p << " leaves the upper halves of the vector registers in use";
            for (size_t i = 0; i < frame.size(); ++i) {
                const uint32_t want =
                    i < bytes ? (before[i] & 0xFFFF0000u) | (table[image[i]] & 0xFFFFu) : before[i];
                ASSERT_EQ(frame[i], want) << "path " << p << ", " << bytes << " bytes, pixel " << i;
            }
        }
    }
    krnl_use_path(best);
#if defined(__SSE2__)
    EXPECT_GE(best, KRNL_PATH_SSE2);
#endif
}

TEST_F(KernelAt, ClearIsSizedByTheScreenDepth)
{
    struct Case {
        const char* cfg;
        size_t cleared;
    };
    const Case cases[] = {
        {"320 200 8", 64000},   {"320 200 15", 128000}, {"320 200 16", 128000},
        {"320 200 24", 256000}, {"320 200 32", 256000}, {"320 240 16", 153600},
        {"320 240 32", 307200},
    };
    for (const Case& c : cases) {
        start(c.cfg);
        std::vector<uint8_t> buffer(4 * KRNL_FRAME_BYTES, 0xEE);
        krnl_clear(&kernel, buffer.data(), buffer.size());
        size_t zeros = 0;
        while (zeros < buffer.size() && buffer[zeros] == 0)
            ++zeros;
        EXPECT_EQ(zeros, c.cleared) << c.cfg;
        krnl_shutdown(&kernel);
    }
}

// The renderer's 256,000-byte image under a 320 x 480 x 32 mode: the depth asks for 614,400
// bytes; only the buffer is cleared, and presenting a frame smaller than the mode stays
// inside it.
TEST_F(KernelAt, TallModeStaysInsideTheBuffers)
{
    start("320 480 32");
    ASSERT_EQ(display_screen().height, 480u);
    std::vector<uint8_t> storage(KRNL_FRAME_BYTES + 64, 0xEE);
    krnl_clear(&kernel, storage.data(), KRNL_FRAME_BYTES);
    EXPECT_EQ(storage[KRNL_FRAME_BYTES - 1], 0);
    EXPECT_EQ(storage[KRNL_FRAME_BYTES], 0xEE);

    std::vector<uint32_t> small(64000, 0x00102030);
    krnl_present(&kernel, small.data(), small.size());
    const uint32_t* screen = reinterpret_cast<const uint32_t*>(display_screen().pixels);
    EXPECT_EQ(screen[63999], 0x00102030u);
    EXPECT_EQ(screen[64000], 0u);

    std::vector<uint8_t> image(64000, 1);
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
    uint32_t table[256] = {0, 0xFFFF};
    krnl_expand_indexed(&kernel, image.data(), image.size(), frame.data(), frame.size(), table);
    EXPECT_EQ(frame[63999], 0xFFFFu);
    EXPECT_EQ(frame[64000], 0u);
}

// What the screen holds after presenting one frame, at every depth the card offers, by every
// way of converting this build has. The top bytes are busy: only depth 32 shows them.
TEST_F(KernelAt, PresentWritesTheScreenFormat)
{
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u);
    frame[0] = 0x00123456;
    const KrnlPath best = krnl_path();
    for (int path = KRNL_PATH_PORTABLE; path < KRNL_PATHS; ++path) {
        if (!krnl_use_path(KrnlPath(path)))
            continue;
        for (uint32_t height : {200u, 240u, 400u, 480u})
            for (uint32_t depth : {15u, 16u, 24u, 32u}) {
                start("320 " + std::to_string(height) + " " + std::to_string(depth));
                uint64_t before = display_screen().presented;
                krnl_present(&kernel, frame.data(), frame.size());
                DisplayScreen s = display_screen();
                ASSERT_EQ(s.presented, before + 1);
                ASSERT_EQ(s.width, 320u);
                ASSERT_EQ(s.height, height);
                ASSERT_EQ(s.depth, depth);
                size_t n = size_t(320) * height;
                bool same = true;
                for (size_t i = 0; i < n && same; ++i) {
                    const uint8_t* p = s.pixels + i * ((depth + 7) / 8);
                    uint32_t got =
                        depth == 24 ? uint32_t(p[0] | (p[1] << 8) | (p[2] << 16))
                        : depth == 32
                            ? uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24))
                            : uint32_t(p[0] | (p[1] << 8));
                    uint32_t want = depth == 15   ? krnl_pixel_15(frame[i])
                                    : depth == 16 ? krnl_pixel_16(frame[i])
                                    : depth == 24 ? frame[i] & 0x00FFFFFF
                                                  : frame[i];
                    same = got == want;
                    EXPECT_EQ(got, want)
                        << "path " << path << ", " << height << "x" << depth << " pixel " << i;
                }
                krnl_shutdown(&kernel);
            }
    }
    krnl_use_path(best);
}

// A frame shorter than the mode: its pixels, and not a byte after them, whatever the way of
// converting and the length against the vector steps.
TEST_F(KernelAt, ShortFramesEndOnTheirLastPixel)
{
    std::vector<uint32_t> frame(64000);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u) | 0x01000000;
    const std::vector<uint32_t> white(KRNL_FRAME_WORDS, 0xFFFFFFFF);
    const KrnlPath best = krnl_path();
    for (int path = KRNL_PATH_PORTABLE; path < KRNL_PATHS; ++path) {
        if (!krnl_use_path(KrnlPath(path)))
            continue;
        for (uint32_t depth : {15u, 16u, 24u})
            for (const size_t pixels : {size_t(1), size_t(7), size_t(8), size_t(13)}) {
                start("320 200 " + std::to_string(depth));
                krnl_present(&kernel, white.data(), white.size());
                const size_t k = (depth + 7) / 8;
                const uint8_t* screen = display_screen().pixels;
                const std::vector<uint8_t> was(screen, screen + 64 * k);
                krnl_present(&kernel, frame.data(), pixels);
                for (size_t b = pixels * k; b < was.size(); ++b)
                    EXPECT_EQ(screen[b], was[b]) << "path " << path << ", depth " << depth << ", "
                                                 << pixels << " pixels: byte " << b;
                const uint8_t* last = screen + (pixels - 1) * k;
                const uint32_t p = frame[pixels - 1];
                const uint32_t got = depth == 24 ? uint32_t(last[0] | last[1] << 8 | last[2] << 16)
                                                 : uint32_t(last[0] | last[1] << 8);
                const uint32_t want = depth == 15   ? krnl_pixel_15(p)
                                      : depth == 16 ? krnl_pixel_16(p)
                                                    : p & 0x00FFFFFF;
                EXPECT_EQ(got, want) << "path " << path << ", depth " << depth << ", " << pixels
                                     << " pixels: the last";
                krnl_shutdown(&kernel);
            }
    }
    krnl_use_path(best);
}

TEST_F(KernelAt, ScreenReadsBackAsRgb)
{
    start("320 200 16");
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00FFFFFF);
    frame[1] = 0x00123456;
    krnl_present(&kernel, frame.data(), frame.size());
    std::vector<uint8_t> rgb = display_screen_rgb();
    ASSERT_EQ(rgb.size(), 64000u * 3);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    // 0x11AA: red 2, green 13, blue 10, widened to eight bits
    EXPECT_EQ(rgb[3], (2 << 3) | (2 >> 2));
    EXPECT_EQ(rgb[4], (13 << 2) | (13 >> 4));
    EXPECT_EQ(rgb[5], (10 << 3) | (10 >> 2));
    krnl_shutdown(&kernel);
    EXPECT_EQ(display_screen().depth, 0u);  // text mode
    EXPECT_TRUE(display_screen_rgb().empty());
}

// The picture the window and the capture read back, at every depth: each depth's own
// expansion to 8 bits a channel (8 bits through the palette).
TEST_F(KernelAt, ScreenReadsBackAsRgbAtEveryDepth)
{
    struct Case {
        const char* mode;
        uint8_t r, g, b;  // of 0x123456; 8 bits: from the palette
    };
    const Case cases[] = {
        {"320 200 32", 0x12, 0x34, 0x56},
        {"320 200 24", 0x12, 0x34, 0x56},
        {"320 200 15", (2 << 3) | (2 >> 2), (6 << 3) | (6 >> 2), (10 << 3) | (10 >> 2)},
        {"320 200 8", 0, 0, 0},
    };
    for (const Case& c : cases) {
        start(c.mode);
        std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00FFFFFF);
        frame[1] = 0x00123456;
        krnl_present(&kernel, frame.data(), frame.size());
        // Pixels 0 and 2 white, pixel 1 the colour.
        uint8_t want[9] = {255, 255, 255, c.r, c.g, c.b, 255, 255, 255};
        if (display_screen().depth == 8) {
            uint8_t dac[768];
            display_get_dac(dac);
            for (int i = 0; i < 9; ++i) {
                uint8_t six = dac[3 * display_screen().pixels[i / 3] + i % 3];
                want[i] = uint8_t((six << 2) | (six >> 4));
            }
        }
        std::vector<uint8_t> rgb = display_screen_rgb();
        ASSERT_EQ(rgb.size(), 64000u * 3) << c.mode;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(rgb[i], want[i]) << c.mode << " byte " << i;
        // The browser's canvas order: the same channels, R first, opaque.
        std::vector<uint32_t> rgba;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(display_decode_rgba(rgba, w, h)) << c.mode;
        ASSERT_EQ(rgba.size(), 64000u) << c.mode;
        for (size_t i = 0; i < rgba.size(); ++i) {
            const uint32_t want_rgba = 0xFF000000u | rgb[3 * i + 2] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i];
            if (rgba[i] != want_rgba) {
                ADD_FAILURE() << c.mode << " pixel " << i << ": " << std::hex << rgba[i] << ", not " << want_rgba;
                break;
            }
        }
        krnl_shutdown(&kernel);
    }
}

// 8 bits: mode 13h and the kernel's own colour cube; every presented colour lands on a
// palette entry close to it, black on entry 0.
TEST_F(KernelAt, EightBitsGoThroughTheColourCube)
{
    start("320 200 8");
    ASSERT_EQ(kernel.index_table.size(), KRNL_INDEX_TABLE_BYTES);
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
    frame[1] = 0x00FFFFFF;
    frame[2] = 0x00FF0000;
    krnl_present(&kernel, frame.data(), frame.size());
    DisplayScreen s = display_screen();
    ASSERT_EQ(s.depth, 8u);
    uint8_t dac[768];
    display_get_dac(dac);
    EXPECT_EQ(s.pixels[0], 0);
    for (int i : {1, 2}) {
        uint32_t p = frame[i];
        int r = int((p >> 19) & 31) * 2, g = int((p >> 11) & 31) * 2, b = int((p >> 3) & 31) * 2;
        int e = s.pixels[i];
        int sum =
            std::abs(dac[3 * e] - r) + std::abs(dac[3 * e + 1] - g) + std::abs(dac[3 * e + 2] - b);
        for (int k = 0; k < 256; ++k)
            EXPECT_LE(sum, std::abs(dac[3 * k] - r) + std::abs(dac[3 * k + 1] - g) +
                               std::abs(dac[3 * k + 2] - b));
    }
}

// 320 x 240 x 8 is a VBE mode, but 8-bit presentation writes the 64 KB VGA window: it stops at
// the window's end instead of running past it.
TEST_F(KernelAt, EightBitsStopAtTheVgaWindow)
{
    start("320 240 8");
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00FFFFFF);
    krnl_present(&kernel, frame.data(), frame.size());
    const uint8_t* v = display_screen().pixels;
    uint8_t white = v[0];
    EXPECT_NE(white, 0);
    EXPECT_EQ(v[65535], white);
    EXPECT_EQ(v[65536], 0);
}

TEST(KernelPresent, DoesNothingWithoutAMode)
{
    Kernel kernel;
    std::vector<uint32_t> frame(16, 0x00FFFFFF);
    std::vector<uint8_t> buffer(16, 0xEE);
    krnl_present(&kernel, frame.data(), frame.size());
    krnl_clear(&kernel, buffer.data(), buffer.size());
    EXPECT_EQ(buffer[0], 0xEE);
}

}  // namespace
