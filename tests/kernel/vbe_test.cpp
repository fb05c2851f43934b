// The mode search, the linear check and the mapping against fake cards.
#include "kernel_fixture.h"

#include "platform/console.h"

namespace {

using ::testing::ExitedWithCode;

constexpr uint16_t LINEAR = 0x009B;
constexpr uint16_t BANKED = 0x001B;

VirtualCard card_with(std::vector<VirtualCard::Mode> modes, std::vector<uint16_t> list)
{
    VirtualCard card = display_card_standard();
    card.modes = std::move(modes);
    display_card_set_mode_list(card, list);
    return card;
}

struct KernelVbe : ::testing::Test {
    kt::TempDir dir;
    void TearDown() override
    {
        vbe_restore();
        display_use_card(display_card_standard());
    }
};

// 320 x 200 whose BitsPerPixel says 16 but whose masks are 5:5:5, then a true 5:6:5 mode.
const VirtualCard::Mode MODE_555 = {0x110, display_mode_block(LINEAR, 320, 200, 16, 5, 5, 5)};
const VirtualCard::Mode MODE_565 = {0x111, display_mode_block(LINEAR, 320, 200, 16, 5, 6, 5)};
const VirtualCard::Mode MODE_32 = {0x112, display_mode_block(LINEAR, 320, 200, 32, 8, 8, 8)};
const VirtualCard::Mode MODE_32_AGAIN = {0x113, display_mode_block(LINEAR, 320, 200, 32, 8, 8, 8)};

TEST_F(KernelVbe, FindsModesByMasksOrBitsPerPixel)
{
    struct Case {
        std::vector<uint16_t> list;
        uint32_t width, height, bpp;
        int found;
    };
    const Case cases[] = {
        {{0x110}, 320, 200, 15, 0x110},  // 5:5:5 counts as 15 whatever BitsPerPixel says
        {{0x110}, 320, 200, 16, -1},     // mask sum 15: not a 16-bit mode
        {{0x110, 0x111}, 320, 200, 16, 0x111},
        {{0x110}, 320, 200, 271, 0x110},        // only the low 8 bits of the depth count
        {{0x112, 0x113}, 320, 200, 32, 0x112},  // the first in list order wins
        {{0x113, 0x112}, 320, 200, 32, 0x113},
        {{0x112}, 320, 200, 288, 0x112},
        {{0x112}, 320, 240, 32, -1},
        {{0x112}, 640, 200, 32, -1},
        {{0x0999, 0x112}, 320, 200, 32, 0x112},  // a mode the card does not describe is passed over
        {{}, 320, 200, 32, -1},
    };
    for (const Case& c : cases) {
        display_use_card(card_with({MODE_555, MODE_565, MODE_32, MODE_32_AGAIN}, c.list));
        vbe_init();
        EXPECT_EQ(vbe_find_mode(c.width, c.height, c.bpp), c.found)
            << c.width << "x" << c.height << "x" << c.bpp;
    }
}

TEST_F(KernelVbe, EmptyListAsksNothing)
{
    display_use_card(card_with({MODE_32}, {}));
    vbe_init();
    EXPECT_EQ(vbe_find_mode(320, 200, 32), -1);
    EXPECT_EQ(display_mode_info_calls(), 0u);
}

TEST_F(KernelVbe, ListRunningOutOfTheCardEndsThere)
{
    VirtualCard card = card_with({MODE_32}, {});
    // The list pointer aims at the last two bytes of the ROM: one entry that is not the end,
    // then nothing.
    uint16_t offset = uint16_t(card.rom.size() - 2);
    card.rom[offset] = 0x12;
    card.rom[offset + 1] = 0x01;
    uint32_t far = (uint32_t(DISPLAY_ROM_SEGMENT) << 16) | offset;
    for (int i = 0; i < 4; ++i)
        card.info_block[14 + i] = uint8_t(far >> (8 * i));
    display_use_card(card);
    vbe_init();
    EXPECT_EQ(vbe_find_mode(320, 240, 32), -1);
    EXPECT_EQ(display_mode_info_calls(), 1u);
}

TEST_F(KernelVbe, LinearFlagComesFromBitSeven)
{
    display_use_card(card_with(
        {{0x120, display_mode_block(BANKED, 320, 200, 32, 8, 8, 8)}, MODE_32}, {0x120, 0x112}));
    vbe_init();
    EXPECT_EQ(vbe_mode_is_linear(0x120), 0);
    EXPECT_EQ(vbe_mode_is_linear(0x112), 1);
    EXPECT_EQ(vbe_mode_is_linear(VBE_MODE_VGA), 1);
}

// The three failures of the mode set: message on screen and in krnl.log, text mode restored
// before the exit, code 10.
TEST_F(KernelVbe, ModeSetFailuresAreFatal)
{
    struct Case {
        VirtualCard::Mode mode;
        const char* cfg;
        const char* message;
    };
    const Case cases[] = {
        {MODE_555, "320 200 16", "320x200x16 not found\n"},
        {{0x120, display_mode_block(BANKED, 320, 200, 32, 8, 8, 8)},
         "320 200 32",
         "Mode is not linear"},
        {{0x121, display_mode_block(LINEAR, 320, 200, 32, 8, 8, 8, 0x10000000)},
         "320 200 32",
         "LFB invalid"},
    };
    for (const Case& c : cases) {
        std::remove("krnl.log");
        display_use_card(card_with({c.mode}, {c.mode.number}));
        kt::write_file("krnl.cfg", c.cfg);
        EXPECT_EXIT(
            {
                kt::stdout_to("out.txt");
                std::atexit([] {
                    kt::write_file("depth_at_exit.txt", std::to_string(display_screen().depth));
                });
                Kernel kernel;
                krnl_init(&kernel);
            },
            ExitedWithCode(KRNL_EXIT_CODE), "");
        EXPECT_EQ(kt::read_file("krnl.log"), c.message);
        EXPECT_EQ(kt::read_file("out.txt"), std::string("krnl.cfg found!\n") + c.message + "\n");
        EXPECT_EQ(kt::read_file("depth_at_exit.txt"), "0");
    }
}

// 4F02h: the mode in bits 0-8, 4000h for the linear frame buffer, 8000h to keep video memory;
// a linear mode with clearing is set banked first (the BIOS clears), then linear and kept.
// Modes 3 and 13h go through the plain BIOS mode set.
TEST_F(KernelVbe, SetModeBuildsTheBiosRequest)
{
    struct Case {
        int mode, linear, clear;
        std::vector<uint16_t> bx;
        uint32_t depth;  // what the card shows afterwards
    };
    const Case cases[] = {
        {0x10E, 1, 1, {0x010E, 0xC10E}, 16},  {0x10E, 1, 0, {0xC10E}, 16},
        {0x10E, 0, 1, {0x010E}, 16},          {0x10E, 0, 0, {0x810E}, 16},
        {0x4120, 1, 1, {0x0120, 0xC120}, 32},  // bits above 8 are dropped
        {0x8E0D, 0, 1, {0x000D}, 0},           // a mode the card does not have: refused
        {VBE_MODE_VGA, 1, 1, {}, 8},          {VBE_MODE_TEXT, 1, 1, {}, 0},
    };
    for (const Case& c : cases) {
        display_use_card(display_card_standard());
        vbe_set_mode(c.mode, c.linear, c.clear);
        EXPECT_EQ(display_vbe_set_mode_calls(), c.bx)
            << std::hex << c.mode << " " << c.linear << c.clear;
        EXPECT_EQ(display_screen().depth, c.depth) << std::hex << c.mode;
    }
}

// Memory is cleared once, by the banked call: what the linear call finds stays.
TEST_F(KernelVbe, OnlyTheBankedCallClearsVideoMemory)
{
    display_use_card(display_card_standard());
    vbe_set_mode(0x120, 1, 1);
    uint8_t* vram = vbe_map_frame_buffer(0x120);
    ASSERT_NE(vram, nullptr);
    vram[0] = 0x5A;
    vbe_set_mode(0x120, 1, 0);
    EXPECT_EQ(vram[0], 0x5A);
    vbe_set_mode(0x120, 1, 1);
    EXPECT_EQ(vram[0], 0);
}

TEST_F(KernelVbe, StandardCardOffersEveryMode)
{
    for (uint32_t height : {200u, 240u, 400u, 480u})
        for (uint32_t depth : {8u, 15u, 16u, 24u, 32u}) {
            vbe_init();
            int m = vbe_find_mode(320, height, depth);
            ASSERT_NE(m, -1) << height << "x" << depth;
            EXPECT_EQ(vbe_mode_is_linear(m), 1);
            if (height == 200 && depth == 8) {
                EXPECT_EQ(m, VBE_MODE_VGA);
            }
            uint8_t* screen = vbe_map_frame_buffer(m);
            EXPECT_NE(screen, nullptr);
            vbe_restore();
        }
}

TEST_F(KernelVbe, DepthRequestOf271BehavesAsFifteen)
{
    kt::write_file("krnl.cfg", "320 200 271");
    Kernel kernel;
    testing::internal::CaptureStdout();
    krnl_init(&kernel);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(display_screen().depth, 15u);
    EXPECT_EQ(vbe_current().depth, 15u);
    std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00FFFFFF);
    krnl_present(&kernel, frame.data(), frame.size());
    EXPECT_EQ(display_screen().pixels[0], 0xFF);
    EXPECT_EQ(display_screen().pixels[1], 0x7F);
    krnl_shutdown(&kernel);
}

}  // namespace
