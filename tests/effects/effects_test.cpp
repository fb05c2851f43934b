// Pictures, flares, the byte overlay and the tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../vector_state.h"
#include "archive/archive.h"
#include "archive_writer.h"
#include "effects/flare.h"
#include "effects/picture.h"
#include "effects/tunnel.h"
#include "render/raster.h"
#include "render/render.h"
#include "kernel/krnl.h"
#include "retrace_config.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory holding an archive of the given members, opened for the test.
class WithArchive : public ::testing::Test {
protected:
    void open_archive(const std::vector<ArchiveMember>& members)
    {
        char tmpl[] = "/tmp/retrace-effects-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const std::string a = dir + "/ilvano.dat";
        std::string error;
        ASSERT_TRUE(archive_write(a, members, &error)) << error;
        ASSERT_EQ(archive_open(a.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    }
    void TearDown() override
    {
        archive_close();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    std::string dir;
};

// Raw picture bytes whose triple i is (f(i, 0), f(i, 1), f(i, 2)).
template <typename F>
std::vector<uint8_t> raw_triples(int count, F f)
{
    std::vector<uint8_t> v(size_t(count) * 3);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            v[size_t(i) * 3 + c] = uint8_t(f(i, c));
    return v;
}

struct Box {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    long touched = 0;
};

// The pixels of a 320 x 200 frame that differ from background.
Box changed(const std::vector<uint32_t>& frame, uint32_t background)
{
    Box b;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 320; ++c)
            if (frame[size_t(r) * 320 + c] != background) {
                b.left = std::min(b.left, c), b.right = std::max(b.right, c);
                b.top = std::min(b.top, r), b.bottom = std::max(b.bottom, r);
                ++b.touched;
            }
    return b;
}

class Flare : public ::testing::Test {
protected:
    void SetUp() override
    {
        flare_init();
        ASSERT_NE(flare_map, nullptr);
    }
    void TearDown() override { flare_free(); }
    void fill_map(uint8_t (*f)(int u, int v))
    {
        for (int v = 0; v < 128; ++v)
            for (int u = 0; u < 128; ++u)
                flare_map[v * 128 + u] = f(u, v);
    }
};

}  // namespace

// --- pictures ---------------------------------------------------------------------------

TEST_F(WithArchive, LoadersKeepTheirChannels)
{
    auto f = [](int i, int c) { return (i * 3 + c * 101) & 255; };
    open_archive({{"pic.raw", raw_triples(64000, f)},
                  {"t2.raw", raw_triples(16384, f)},
                  {"vemo.raw", raw_triples(65536, f)},
                  {"short.raw", raw_triples(10, f)}});
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0xDEADBEEF);
    load_picture("pic.raw", frame.data(), 64000);
    for (int i : {0, 1, 319, 320, 63999})
        EXPECT_EQ(frame[i], uint32_t(f(i, 0) << 16 | f(i, 1) << 8 | f(i, 2))) << "pixel " << i;
    EXPECT_EQ(frame[64000], 0xDEADBEEFu);  // nothing past the pixel count

    std::vector<uint8_t> map(16384 + 1, 0xAA), tex(65536 + 1, 0xAA);
    load_flare_map("t2.raw", map.data());
    load_texture("vemo.raw", tex.data());
    for (int i : {0, 1, 16383})
        EXPECT_EQ(map[i], f(i, 2)) << "map " << i;
    for (int i : {0, 1, 65535})
        EXPECT_EQ(tex[i], f(i, 0)) << "texel " << i;
    EXPECT_EQ(map[16384], 0xAA);
    EXPECT_EQ(tex[65536], 0xAA);

    // A member too short for its picture: the bytes of the archive that follow (here the
    // directory), then zeros from the end of the file on.
    std::fill(frame.begin(), frame.end(), 0xDEADBEEF);
    load_picture("short.raw", frame.data(), 64000);
    EXPECT_EQ(frame[9], uint32_t(f(9, 0) << 16 | f(9, 1) << 8 | f(9, 2)));
    EXPECT_EQ(frame[63999], 0u);
    // A missing member gives a black picture.
    std::fill(frame.begin(), frame.end(), 0xDEADBEEF);
    load_picture("absent.raw", frame.data(), 64000);
    EXPECT_TRUE(
        std::all_of(frame.begin(), frame.begin() + 64000, [](uint32_t p) { return p == 0; }));
    EXPECT_EQ(frame[64000], 0xDEADBEEFu);
}

TEST(Overlay, BytesAreLaidOneByOne)
{
    std::vector<uint32_t> src(KRNL_FRAME_WORDS, 0), dst(KRNL_FRAME_WORDS, 0x00123456);
    src[0] = 0x00FF0000;  // red only: green and blue of the destination show through
    src[1] = 0x00000000;
    overlay_bytes(src.data(), dst.data(), 0, 0, 320, 200);
    EXPECT_EQ(dst[0], 0x00FF3456u);
    EXPECT_EQ(dst[1], 0x00123456u);
}

TEST(Overlay, TheRuntimesTwoGeometries)
{
    struct Case {
        int x, y, w, h;
        size_t first, count;
    } cases[] = {
        {0, 0, 320, 200, 0, 799 * 320 + 1280},  // whole picture: 64000 + 240 pixels
        {100, 240, 320, 80, 240 * 320 + 100, 319 * 320 + 1280},  // credits strip: row 60, column 25
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> src(1024000, 0xFF), dst(1024000, 0);
        overlay_bytes(src.data(), dst.data(), c.x, c.y, c.w, c.h);
        const auto first = std::find(dst.begin(), dst.end(), 0xFF) - dst.begin();
        const auto last = dst.rend() - std::find(dst.rbegin(), dst.rend(), 0xFF) - 1;
        EXPECT_EQ(size_t(first), c.first);
        EXPECT_EQ(size_t(last - first + 1), c.count);
        EXPECT_EQ(size_t(std::count(dst.begin(), dst.end(), 0xFF)), c.count);
    }
    // A narrower source advances by w bytes per row but the destination by 320.
    std::vector<uint8_t> src(64, 0), dst(4 * 320, 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i + 1);
    overlay_bytes(src.data(), dst.data(), 0, 0, 2, 1);  // 4 rows of 8 bytes, source step 2
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[7], 8);
    EXPECT_EQ(dst[320], 3);
    EXPECT_EQ(dst[3 * 320 + 7], 14);
    EXPECT_EQ(dst[8], 0);
}

TEST(Overlay, EveryPathLaysTheRowsInOrder)
{
    // The rule itself, row after row and byte after byte, against each path: the runtime's
    // geometries (whole picture, credits strip) and widths whose rows overlap on the
    // destination with a source step other than 320.
    struct Case {
        int x, y, w, h;
    } cases[] = {{0, 0, 320, 200}, {100, 240, 320, 80}, {3, 1, 81, 5},
                 {0, 0, 2, 1},     {7, 2, 5, 3},        {0, 0, 320, 1}};
    const size_t size = 1024000;
    std::vector<uint8_t> src(size), before(size);
    for (size_t i = 0; i < size; ++i) {
        src[i] = (i * 7 + i / 13) % 5 == 0 ? 0 : uint8_t(i * 131 + (i >> 10));
        before[i] = uint8_t(i * 37 + 11);
    }
    const OverlayPath best = overlay_path();
    for (const Case& c : cases) {
        std::vector<uint8_t> want = before;
        for (int r = 0; r < 4 * c.h; ++r)
            for (int b = 0; b < 4 * c.w; ++b) {
                const uint8_t v = src[size_t(r) * c.w + b];
                if (v != 0)
                    want[size_t(c.y) * 320 + c.x + size_t(r) * 320 + b] = v;
            }
        for (int p = OVERLAY_PATH_PORTABLE; p < OVERLAY_PATHS; ++p) {
            if (!overlay_use_path(OverlayPath(p)))
                continue;
            std::vector<uint8_t> dst = before;
            EXPECT_NE(upper_state_after(
                          [&] { overlay_bytes(src.data(), dst.data(), c.x, c.y, c.w, c.h); }),
                      UPPER_IN_USE)
                << "path " << p << " leaves the upper halves of the vector registers in use";
            const auto diff = std::mismatch(dst.begin(), dst.end(), want.begin());
            EXPECT_TRUE(diff.first == dst.end())
                << "path " << p << ", " << c.w << " x " << c.h << " at " << c.x << "," << c.y
                << ": byte " << (diff.first - dst.begin());
        }
    }
    overlay_use_path(best);
}

// --- flares -----------------------------------------------------------------------------

TEST_F(Flare, ChannelTables)
{
    struct Case {
        int i;
        uint8_t red, blue;
    } cases[] = {{0, 0, 0},     {127, 127, 127}, {128, 128, 0},
                 {129, 129, 2}, {200, 200, 144}, {255, 255, 254}};
    for (const Case& c : cases) {
        EXPECT_EQ(flare_red[c.i], c.red);
        EXPECT_EQ(flare_green[c.i], c.red);
        EXPECT_EQ(flare_blue[c.i], c.blue) << c.i;
    }
}

TEST_F(Flare, ExtentsAndClipping)
{
    fill_map([](int, int) -> uint8_t { return 1; });
    struct Case {
        float x, y, size;
        int left, right, top, bottom;
    } cases[] = {
        {160, 100, 200, 79, 241, 19, 182},  {160, 100, 256, 96, 222, 36, 163},
        {310, 100, 200, 229, 317, 19, 182}, {5, 5, 200, 0, 86, 0, 87},
        {160, 195, 200, 79, 241, 114, 198},  // bottom edge: the last row is H - 2
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
        flare_draw(c.x, c.y, c.size, 320, 200, frame.data());
        const Box b = changed(frame, 0);
        EXPECT_EQ(b.left, c.left) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(b.right, c.right) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(b.top, c.top) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(b.bottom, c.bottom) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(b.touched, long(b.right - b.left + 1) * (b.bottom - b.top + 1));
        EXPECT_EQ(frame[size_t(b.top) * 320 + b.left], 0x00010101u);
    }
}

TEST_F(Flare, MapStartAfterLeftAndTopClip)
{
    // (5, 5) at size 200: u_start 15400 (map column 60), v_start 15200 (map row 59).
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
    fill_map([](int u, int) { return uint8_t(u); });
    flare_draw(5, 5, 200, 320, 200, frame.data());
    EXPECT_EQ(frame[0] >> 16, 60u);  // 15400 >> 8
    EXPECT_EQ(frame[1] >> 16, 60u);  // 15600 >> 8
    EXPECT_EQ(frame[2] >> 16, 61u);  // 15800 >> 8
    std::fill(frame.begin(), frame.end(), 0);
    fill_map([](int, int v) { return uint8_t(v); });
    flare_draw(5, 5, 200, 320, 200, frame.data());
    EXPECT_EQ(frame[0] >> 16, 59u);        // 15200 >> 8
    EXPECT_EQ(frame[2 * 320] >> 16, 60u);  // 15600 >> 8
    // Unclipped, a whole-number left starts one full step in: map column S / 256 = 0 at 200,
    // map column 1 at size 256.
    std::fill(frame.begin(), frame.end(), 0);
    fill_map([](int u, int) { return uint8_t(u); });
    flare_draw(160, 100, 256, 320, 200, frame.data());
    EXPECT_EQ(frame[36 * 320 + 96] >> 16, 1u);
}

TEST_F(Flare, StepsWiderThanTheMapDrawAtMostTheSubPixelStart)
{
    // Above 32768 the flare is 0 pixels wide, but u_start = (1 - fraction of x) x S can still
    // be inside the map: one pixel at (trunc(x), trunc(y)) from map row 0, column u_start / 256.
    fill_map([](int u, int) { return uint8_t(u); });
    struct Case {
        float x, y, size;
        long touched;
        uint32_t red;  // map column of the pixel
    } cases[] = {
        {10.5f, 20, 40000, 1, 78},    // u_start 20000
        {10.75f, 20, 65536, 1, 64},   // u_start 16384
        {10.25f, 20, 40000, 1, 117},  // u_start 30000
        {10.125f, 20, 40000, 0, 0},   // u_start 35000: past the map
        {10, 20, 40000, 0, 0},        // whole-number x: u_start = S, past the map
        {10.5f, 20, 32769, 1, 64},    // u_start 16384 (16384.5 truncated)
        {10.5f, 20, 3e9f, 0, 0},      // beyond an int: nothing
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0);
        flare_draw(c.x, c.y, c.size, 320, 200, frame.data());
        const Box b = changed(frame, 0);
        EXPECT_EQ(b.touched, c.touched) << c.x << " size " << c.size;
        if (c.touched) {
            EXPECT_EQ(frame[20 * 320 + 10] >> 16, c.red) << c.x << " size " << c.size;
        }
    }
}

TEST_F(Flare, SaturatingAddsAndNothingForTinyOrOffFrame)
{
    fill_map([](int, int) -> uint8_t { return 200; });
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00F0F0F0);
    flare_draw(160, 100, 200, 320, 200, frame.data());
    EXPECT_EQ(frame[100 * 320 + 160], 0x00FFFFFFu);
    fill_map([](int, int) -> uint8_t { return 128; });
    std::fill(frame.begin(), frame.end(), 0x00102030);
    flare_draw(160, 100, 200, 320, 200, frame.data());
    EXPECT_EQ(frame[100 * 320 + 160], 0x0090A030u);  // blue unchanged, red and green + 128
    // Red is the word shifted down 16: stray bits above 23 saturate it and are dropped.
    fill_map([](int, int) -> uint8_t { return 10; });
    std::fill(frame.begin(), frame.end(), 0x01000000);
    flare_draw(160, 100, 200, 320, 200, frame.data());
    EXPECT_EQ(frame[100 * 320 + 160], 0x00FF0A0Au);
    EXPECT_EQ(frame[100 * 320 + 241], 0x00FF0A0Au);  // the last column, past the groups of four

    const float nothing[][3] = {{160, 100, 0.5f},     {160, 100, -200},  {160, 100, 0},
                                {-200, 100, 200},     {401, 100, 200},   {160, -200, 200},
                                {160, 281, 200},      {160, 100, 1e30f}, {NAN, 100, 200},
                                {160, INFINITY, 200}, {160, 100, NAN}};
    for (const auto& n : nothing) {
        std::fill(frame.begin(), frame.end(), 0x00102030);
        flare_draw(n[0], n[1], n[2], 320, 200, frame.data());
        EXPECT_EQ(changed(frame, 0x00102030).touched, 0) << n[0] << "," << n[1] << " size " << n[2];
    }
    // Size 1: the largest flare (32768 pixels across) is clipped to the frame and stays inside.
    std::fill(frame.begin(), frame.end(), 0);
    flare_draw(160, 100, 1, 320, 200, frame.data());
    EXPECT_TRUE(std::all_of(frame.begin() + 64000, frame.end(), [](uint32_t p) { return p == 0; }));
}

TEST_F(Flare, EveryPathGivesTheSameBytes)
{
    // A map and a frame with every byte busy (stray top bits included), then flares of every
    // kind of size and clipping: each path against plain C++.
    std::vector<uint32_t> start(KRNL_FRAME_WORDS);
    auto fill = [&] {
        uint32_t seed = 7;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        for (int i = 0; i < 16384; ++i)
            flare_map[i] = uint8_t(next());
        for (uint32_t& p : start)
            p = next() % 5 == 0 ? next() | 0x01000000u : next() & 0x00FFFFFFu;
    };
    struct Case {
        float x, y, size;
    } cases[] = {
        {160, 100, 250},   {160.3f, 99.6f, 200}, {2.5f, 3.25f, 256},    {317.75f, 197.5f, 255},
        {-30.5f, 50, 100}, {150, -40.25f, 90},   {160, 100, 7.5f},      {100.1f, 60, 1},
        {40, 180, 300},    {250.5f, 20, 1000},   {90.6f, 120, 1279.9f}, {90.6f, 120, 1281},
        {200, 150, 2500},  {300.5f, 10, 4000},   {10.5f, 20, 40000},    {319, 199, 33},
        {0, 0, 4096},      {160.9f, 100, 3200},  {159.01f, 0.5f, 512},  {80, 100, 5461},
    };
    auto draw_all = [&](FlarePath path) {
        EXPECT_TRUE(flare_use_path(path));
        std::vector<uint32_t> frame = start;
        for (const Case& c : cases)
            EXPECT_NE(
                upper_state_after([&] { flare_draw(c.x, c.y, c.size, 320, 200, frame.data()); }),
                UPPER_IN_USE)
                << "path " << path << " leaves the upper halves of the vector registers in use";
        return frame;
    };
    const FlarePath best = flare_path();
    fill();
    const std::vector<uint32_t> expected = draw_all(FLARE_PATH_PORTABLE);
    for (int p = FLARE_PATH_PORTABLE + 1; p < FLARE_PATHS; ++p) {
        if (!flare_use_path(FlarePath(p)))
            continue;
        const std::vector<uint32_t> got = draw_all(FlarePath(p));
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i])
                << "path " << p << " pixel " << i % 320 << "," << i / 320;
        // Tables other than flare_init's: the vector paths follow them as plain C++ does.
        flare_blue[200] = 7;
        flare_green[3] = 250;
        const std::vector<uint32_t> other = draw_all(FLARE_PATH_PORTABLE);
        EXPECT_NE(other, expected);
        EXPECT_EQ(draw_all(FlarePath(p)), other) << "path " << p;
        flare_init();
        fill();
    }
    flare_use_path(best);
}

// --- tunnel -----------------------------------------------------------------------------

class Tunnel : public WithArchive {
protected:
    void SetUp() override
    {
        // Texel (u, v) = (u * 7 + v) & 255 in the red byte of each triple.
        open_archive({{"vemo.raw", raw_triples(65536, [](int i, int c) {
                           return c == 0 ? ((i >> 8) * 7 + i) & 255 : 0x55;
                       })}});
        tunnel_init();
        ASSERT_NE(tunnel_frame, nullptr);
    }
    void TearDown() override
    {
        tunnel_free();
        WithArchive::TearDown();
    }
    static uint32_t expect_pixel(int i, uint8_t a, uint8_t b)
    {
        const unsigned k = unsigned(uint8_t(a + depth_table[i])) << 8 | uint8_t(b + angle_table[i]);
        return uint32_t(tunnel_texture[k + 2]) << 16 | uint32_t(tunnel_texture[k + 1]) << 8 |
               tunnel_texture[k];
    }
};

TEST_F(Tunnel, SampleTableValues)
{
    struct Case {
        int r, c;
        uint8_t depth, angle;
    } cases[] = {{0, 0, 0, 149},     {130, 230, 8, 0},    {130, 0, 130, 127},
                 {0, 230, 230, 193}, {199, 319, 119, 26}, {0, 319, 63, 217}};
    for (const Case& c : cases) {
        EXPECT_EQ(depth_table[c.r * 320 + c.c], c.depth) << c.r << "," << c.c;
        EXPECT_EQ(angle_table[c.r * 320 + c.c], c.angle) << c.r << "," << c.c;
    }
    EXPECT_EQ(std::count(angle_table, angle_table + 64000, 128), 0);
}

TEST_F(Tunnel, FirstFrameAndTheTwoBytesAfterTheTexture)
{
    EXPECT_EQ(tunnel_texture[65536], 0);
    EXPECT_EQ(tunnel_texture[65537], 0);
    EXPECT_EQ(tunnel_texture[65538], 0);
    tunnel_forward();  // phase 0: offset 0
    // Pixel (0, 0): texels 149, 150, 151 of row 0 as blue, green, red.
    EXPECT_EQ(tunnel_frame[0], uint32_t(151 << 16 | 150 << 8 | 149));
    for (int i = 0; i < 64000; i += 97)
        ASSERT_EQ(tunnel_frame[i], expect_pixel(i, 0, 0)) << i;
    // Pixel 0 at row 255, column 255: texel 65535 and the two zero bytes after it.
    tunnel_render(255, 255 - 149);
    EXPECT_EQ(tunnel_frame[0], uint32_t(tunnel_texture[65535]));
}

TEST_F(Tunnel, EveryPathGivesThePlainLoopsFrame)
{
    const TunnelPath chosen = tunnel_path();
    for (int i = 0; i < 65536; ++i)
        tunnel_texture[i] = uint8_t(i * 2654435761u >> 24);
    int tried = 0;
    for (int path = TUNNEL_PATH_PORTABLE + 1; path < TUNNEL_PATHS; ++path) {
        if (!tunnel_use_path(TunnelPath(path)))
            continue;
        ++tried;
        for (const int ab : {0, 1, 106, 255 << 8 | 106, 200 << 8 | 13, 255 << 8 | 255}) {
            const uint8_t a = uint8_t(ab >> 8), b = uint8_t(ab);
            // Whatever the last frame left must not show through.
            for (int i = 0; i < 64000; ++i)
                tunnel_frame[i] = 0xA5000000u | uint32_t(i);
            EXPECT_NE(upper_state_after([&] { tunnel_render(a, b); }), UPPER_IN_USE)
                << "path " << path << " leaves the upper halves of the vector registers in use";
            const std::vector<uint32_t> vector_frame(tunnel_frame, tunnel_frame + 64000);
            ASSERT_TRUE(tunnel_use_path(TUNNEL_PATH_PORTABLE));
            tunnel_render(a, b);
            ASSERT_TRUE(tunnel_use_path(TunnelPath(path)));
            for (int i = 0; i < 64000; ++i)
                ASSERT_EQ(vector_frame[size_t(i)], tunnel_frame[i])
                    << "path " << path << ", offsets " << int(a) << "," << int(b) << ", pixel "
                    << i;
        }
    }
    tunnel_use_path(chosen);
    if (tried == 0)
        GTEST_SKIP() << "no vector path on this CPU";
}

TEST_F(Tunnel, SinglePrecisionAccumulatorAndOffsets)
{
    struct Step {
        int steps;
        float accumulator;
        uint8_t phase;
    } steps[] = {{1, 0.6f, 0}, {5, 3.0f, 3}, {10, 5.9999995f, 5}};
    int done = 0;
    for (const Step& s : steps) {
        for (; done < s.steps; ++done)
            (done % 2 ? tunnel_backward : tunnel_forward)();  // both share one accumulator
        EXPECT_EQ(tunnel_accumulator, s.accumulator) << s.steps << " steps";
        EXPECT_EQ(tunnel_phase, s.phase) << s.steps << " steps";
    }
    // Phase 1: forward uses offset 252, backward offset 4.
    struct Dir {
        void (*step)();
        uint8_t offset;
    } dirs[] = {{tunnel_forward, 252}, {tunnel_backward, 4}};
    for (const Dir& d : dirs) {
        tunnel_init();
        tunnel_forward();
        tunnel_forward();  // 1.2: phase 1
        ASSERT_EQ(tunnel_phase, 1);
        d.step();
        for (int i = 0; i < 64000; i += 31)
            ASSERT_EQ(tunnel_frame[i], expect_pixel(i, d.offset, d.offset))
                << "offset " << int(d.offset);
    }
}

TEST(TunnelLifecycle, NothingIsDrawnBeforeInitOrAfterFree)
{
    ASSERT_EQ(archive_open("None", ""), ARCHIVE_OK);
    tunnel_render(1, 2);  // no frame yet: no crash
    tunnel_init();        // no "vemo.raw" here: a black texture
    ASSERT_NE(tunnel_frame, nullptr);
    tunnel_forward();
    EXPECT_EQ(tunnel_frame[12345], 0u);
    tunnel_free();
    EXPECT_EQ(tunnel_frame, nullptr);
    tunnel_backward();
    archive_close();
}

namespace {

// Every area that chooses a path, through its public calls.
struct PathArea {
    const char* name;
    int (*current)();
    bool (*use)(int);
    int paths;
};
const PathArea path_areas[] = {
    {"render", [] { return int(render_path()); },
     [](int p) { return render_use_path(RenderPath(p)); }, RENDER_PATHS},
    {"fill", [] { return int(fill_path()); }, [](int p) { return fill_use_path(FillPath(p)); },
     FILL_PATHS},
    {"flare", [] { return int(flare_path()); },
     [](int p) { return flare_use_path(FlarePath(p)); }, FLARE_PATHS},
    {"overlay", [] { return int(overlay_path()); },
     [](int p) { return overlay_use_path(OverlayPath(p)); }, OVERLAY_PATHS},
    {"kernel", [] { return int(krnl_path()); },
     [](int p) { return krnl_use_path(KrnlPath(p)); }, KRNL_PATHS},
    {"tunnel", [] { return int(tunnel_path()); },
     [](int p) { return tunnel_use_path(TunnelPath(p)); }, TUNNEL_PATHS},
};

// Each area starts on the most capable of its paths that this CPU takes: a slower start would
// give the same bytes, so only this shows it. (The fillers may start below their best: they
// pass over the pext path on CPUs where pext is slow.)
TEST(VectorPaths, EachAreaStartsOnTheBestPathTheCpuTakes)
{
    for (const PathArea& a : path_areas) {
        if (std::string_view(a.name) == "fill")
            continue;
        const int start = a.current();
        int best = 0;
        for (int p = 0; p < a.paths; ++p)
            if (a.use(p))
                best = p;
        EXPECT_EQ(start, best) << a.name;
        a.use(start);
    }
}

// Every area's use_path refuses a path past its table (a stale or mistyped value from a
// test or a benchmark) and keeps the path it had.
TEST(VectorPaths, EveryAreaRefusesAPathPastItsTable)
{
    for (const PathArea& a : path_areas) {
        const int start = a.current();
        EXPECT_FALSE(a.use(a.paths)) << a.name;
        EXPECT_EQ(a.current(), start) << a.name;
        EXPECT_TRUE(a.use(0)) << a.name << ": plain C++ runs everywhere";
        a.use(start);
    }
}

}  // namespace
