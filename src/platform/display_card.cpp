// The virtual VBE 2.0 card: its blocks, its video memory and DAC, and the BIOS calls that the
// kernel makes. The platform's display variant shows it: in an SDL2 window (display_window.cpp)
// or nowhere (display_memory.cpp).
#include "platform/display.h"

#include "platform/display_internal.h"
#include "platform/platform.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stores the low byte first whatever the host's byte order, and works at unaligned offsets: 0x0200
// becomes the bytes 00 02.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offsets in the card's ROM.
constexpr uint16_t ROM_EMPTY_LIST = 0x0000;  // a lone 0FFFFh: the list of a card without a window
constexpr uint16_t ROM_OEM_STRING = 0x0010;
// Starts beyond the OEM string, whose 28 characters and terminating zero take 0x0010 to 0x002C.
constexpr uint16_t ROM_MODE_LIST = 0x0100;
constexpr size_t ROM_BYTES = 0x0400;
constexpr const char* OEM_STRING = "retrace virtual VBE 2.0 card";

// Packs segment:offset with the segment in the high word, so C000h:0100h gives 0xC0000100. The
// linear address is segment x 16 + offset, here 0xC0100, which is the form
// display_read_real_memory takes.
uint32_t far_pointer(uint16_t segment, uint16_t offset)
{
    return (uint32_t(segment) << 16) | offset;
}

// The VGA's power-on colours of the first 16 DAC entries (6-bit components).
constexpr uint8_t VGA_DEFAULT_DAC[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

struct CardState {
    bool installed = false;
    VirtualCard card;
    // Its size changes only in install. The pointers given out by display_map_physical,
    // display_vga_window and display_screen point straight into it, so they must not be used after
    // another card is installed.
    std::vector<uint8_t> vram;
    uint8_t dac[768] = {};
    uint32_t mode_info_calls = 0;
    std::vector<uint16_t> set_mode_calls;  // BX of each 4F02h, the latest DISPLAY_SET_MODE_LOG
    bool shown = false;                    // the display variant is open
    // Current mode; text mode while depth is 0.
    uint32_t width = 0, height = 0, depth = 0;
    uint64_t presented = 0;
};

constexpr size_t DISPLAY_SET_MODE_LOG = 64;

CardState state;

// Resets the card, its memory, DAC, call log and mode, but not `shown` or `presented`: a display
// that is already open stays open, and the count of presents runs on from the start of the
// program.
void install(const VirtualCard& card)
{
    state.card = card;
    if (state.card.rom.size() < 2)
        state.card.rom.resize(2);
    // The first two ROM bytes of any installed card are overwritten with the end mark, fake cards
    // included, because display_vbe_controller_info points there when no window opens. The resize
    // above makes room for them.
    put16(state.card.rom.data() + ROM_EMPTY_LIST, 0xFFFF);
    // Video memory holds at least the VGA window.
    state.vram.assign(std::max<size_t>(card.vram_bytes, DISPLAY_VGA_WINDOW_BYTES), 0);
    // Only the first 16 entries get colours; the other 240 stay black until display_set_dac is
    // called.
    std::memset(state.dac, 0, sizeof state.dac);
    std::memcpy(state.dac, VGA_DEFAULT_DAC, sizeof VGA_DEFAULT_DAC);
    state.mode_info_calls = 0;
    state.set_mode_calls.clear();
    state.width = state.height = state.depth = 0;
    state.installed = true;
}

// Installs the standard card on first use unless display_use_card came first. install must work on
// `state` directly: calling this from there before `installed` is set would recurse.
CardState& card_state()
{
    if (!state.installed)
        install(display_card_standard());
    return state;
}

// The first match wins when a card lists a number twice. The result points into the installed card
// and is valid until the next install.
const VirtualCard::Mode* find_mode(uint16_t number)
{
    for (const VirtualCard::Mode& m : card_state().card.modes)
        if (m.number == number)
            return &m;
    return nullptr;
}

void enter_mode(uint32_t width, uint32_t height, uint32_t depth, bool clear)
{
    CardState& s = card_state();
    // Clears the whole video memory, not just the part the new mode shows.
    if (clear)
        std::fill(s.vram.begin(), s.vram.end(), uint8_t(0));
    s.width = width;
    s.height = height;
    s.depth = depth;
    if (s.shown)
        platform().display->set_mode(width, height);
}

// Rounds up to whole bytes: 15 bits give (15 + 7) / 8 = 2, and 24 bits give 3.
uint32_t bytes_per_pixel(uint32_t depth) { return (depth + 7) / 8; }

}  // namespace

std::array<uint8_t, 256> display_mode_block(uint16_t attributes, uint16_t width, uint16_t height,
                                            uint8_t bits_per_pixel, uint8_t red_mask,
                                            uint8_t green_mask, uint8_t blue_mask,
                                            uint32_t phys_base)
{
    std::array<uint8_t, 256> b{};
    put16(&b[0], attributes);
    b[2] = 0x07;           // window A: exists, readable, writable
    put16(&b[4], 64);      // window granularity, KB
    put16(&b[6], 64);      // window size, KB
    put16(&b[8], 0xA000);  // window A segment
    // Rows follow each other without padding: 320 pixels at 15 bits make 640 bytes. decode relies
    // on this, since it walks the pixels by a running index and never reads this field.
    put16(&b[16], uint16_t(width * bytes_per_pixel(bits_per_pixel)));  // BytesPerScanLine
    put16(&b[18], width);
    put16(&b[20], height);
    b[22] = 8;  // character cell
    b[23] = 8;
    b[24] = 1;  // planes
    b[25] = bits_per_pixel;
    b[26] = 1;                            // banks
    b[27] = bits_per_pixel == 8 ? 4 : 6;  // memory model: packed pixel or direct colour
    b[29] = 0;                            // image pages - 1
    b[30] = 1;
    b[31] = red_mask;
    // Red lies above green and green above blue, so each position is the sum of the widths below
    // it. For 5-6-5, red starts at bit 11, green at 5 and blue at 0, the same shifts that decode
    // uses.
    b[32] = uint8_t(green_mask + blue_mask);
    b[33] = green_mask;
    b[34] = blue_mask;
    b[35] = blue_mask;
    b[36] = 0;
    if (bits_per_pixel == 32) {
        b[37] = 8;  // reserved byte on top
        b[38] = 24;
    }
    put32(&b[40], phys_base);
    return b;
}

void display_card_set_mode_list(VirtualCard& card, const std::vector<uint16_t>& list)
{
    // One entry more than the list, for the end mark: 20 modes need 0x0100 + 42 = 0x012A bytes.
    size_t need = ROM_MODE_LIST + 2 * (list.size() + 1);
    if (card.rom.size() < need)
        card.rom.resize(need);
    // Taken only after the resize, which may move the ROM's bytes.
    uint8_t* p = card.rom.data() + ROM_MODE_LIST;
    for (uint16_t m : list) {
        put16(p, m);
        p += 2;
    }
    put16(p, 0xFFFF);
    put32(card.info_block.data() + 14, far_pointer(DISPLAY_ROM_SEGMENT, ROM_MODE_LIST));
}

VirtualCard display_card_standard()
{
    VirtualCard card;
    card.rom.assign(ROM_BYTES, 0);
    put16(card.rom.data() + ROM_EMPTY_LIST, 0xFFFF);
    std::memcpy(card.rom.data() + ROM_OEM_STRING, OEM_STRING, std::strlen(OEM_STRING) + 1);
    card.vram_bytes = 2 * 1024 * 1024;  // a 2 MB card

    uint8_t* info = card.info_block.data();
    std::memcpy(info, "VESA", 4);
    put16(info + 4, 0x0200);
    put32(info + 6, far_pointer(DISPLAY_ROM_SEGMENT, ROM_OEM_STRING));
    put32(info + 10, 0);  // capabilities: fixed 6-bit DAC
    // Memory size in units of 64 KB: 2 MB gives 32.
    put16(info + 18, uint16_t(card.vram_bytes / 65536));
    put16(info + 20, 0x0100);
    for (int off : {22, 26, 30})
        put32(info + off, far_pointer(DISPLAY_ROM_SEGMENT, ROM_OEM_STRING));

    // Mode numbers per height and depth (8, 15, 16, 24, 32); 320 x 200 x 8 is VGA mode 13h,
    // the 200-line direct-colour modes carry the VESA numbers 10Dh-10Fh.
    struct Row {
        uint16_t height;
        uint16_t numbers[5];
    };
    // Column d of `numbers` belongs to entry d of `depths` below, so the two tables must keep the
    // same order.
    static constexpr Row rows[] = {
        {200, {0x013, 0x10D, 0x10E, 0x10F, 0x120}},
        {240, {0x121, 0x122, 0x123, 0x124, 0x125}},
        {400, {0x126, 0x127, 0x128, 0x129, 0x12A}},
        {480, {0x12B, 0x12C, 0x12D, 0x12E, 0x12F}},
    };
    struct Depth {
        uint8_t bpp, r, g, b;
    };
    static constexpr Depth depths[] = {
        {8, 0, 0, 0}, {15, 5, 5, 5}, {16, 5, 6, 5}, {24, 8, 8, 8}, {32, 8, 8, 8}};
    std::vector<uint16_t> list;
    for (const Row& row : rows)
        for (int d = 0; d < 5; ++d) {
            uint16_t number = row.numbers[d];
            // Bit 7 (linear frame buffer) on every VBE mode; mode 13h is a plain VGA mode.
            uint16_t attributes = number == 0x013 ? 0x001B : 0x009B;
            card.modes.push_back(
                {number, display_mode_block(attributes, 320, row.height, depths[d].bpp, depths[d].r,
                                            depths[d].g, depths[d].b)});
            list.push_back(number);
        }
    display_card_set_mode_list(card, list);
    return card;
}

void display_use_card(const VirtualCard& card) { install(card); }

uint32_t display_mode_info_calls() { return card_state().mode_info_calls; }

const std::vector<uint16_t>& display_vbe_set_mode_calls() { return card_state().set_mode_calls; }

// The block is copied first and only the caller's copy is changed on failure. The card keeps its
// real mode list, and since `shown` stays false, the next call tries to open the display again.
// Once it is open, further calls just copy the block.
void display_vbe_controller_info(uint8_t block[512])
{
    CardState& s = card_state();
    std::memcpy(block, s.card.info_block.data(), 512);
    std::string why;
    if (!s.shown && !platform().display->open(why)) {
        std::printf("retrace: no window can be opened: %s\n", why.c_str());
        std::fflush(stdout);
        put32(block + 14, far_pointer(DISPLAY_ROM_SEGMENT, ROM_EMPTY_LIST));
        return;
    }
    s.shown = true;
}

void display_vbe_mode_info(uint16_t mode, uint8_t block[256])
{
    CardState& s = card_state();
    // Counted before the lookup, so questions about unknown modes count too.
    ++s.mode_info_calls;
    if (const VirtualCard::Mode* m = find_mode(mode))
        std::memcpy(block, m->info.data(), 256);
}

void display_vbe_set_mode(uint16_t bx)
{
    std::vector<uint16_t>& calls = card_state().set_mode_calls;
    if (calls.size() == DISPLAY_SET_MODE_LOG)
        calls.erase(calls.begin());  // a long run keeps only the latest
    // Logged before the lookup, so a refused mode appears in the log as well.
    calls.push_back(bx);
    // Drops the flag bits: BX = 0xC10D asks for mode 0x10D, with 0x8000 telling enter_mode to
    // leave the memory as it is.
    const VirtualCard::Mode* m = find_mode(bx & 0x1FF);
    if (!m)
        return;  // the BIOS refuses; nobody looks at the status
    // Size and depth come from the mode's own block, so a fake card decides what its numbers mean.
    const uint8_t* b = m->info.data();
    enter_mode(get16(b + 18), get16(b + 20), b[25], (bx & 0x8000) == 0);
}

void display_bios_set_mode(uint8_t mode)
{
    CardState& s = card_state();
    if (mode == 0x13) {
        // Does not consult the card's mode list, so mode 13h works on a card that lacks it.
        enter_mode(320, 200, 8, true);
        return;
    }
    if (mode != 0x03)
        return;
    // Depth 0 marks text mode, in which decode gives no picture. Video memory and the DAC keep
    // their contents.
    s.width = s.height = s.depth = 0;
    if (s.shown) {
        platform().display->close();
        // Lets the next display_vbe_controller_info open the display again; until then enter_mode
        // and display_present do not call it.
        s.shown = false;
    }
    // The sequence moves the cursor home and clears the screen. Output sent to a file or pipe does
    // not get it.
    if (isatty(STDOUT_FILENO)) {
        std::fputs("\x1b[H\x1b[2J", stdout);
        std::fflush(stdout);
    }
}

bool display_read_real_memory(uint32_t linear, void* destination, size_t n)
{
    const std::vector<uint8_t>& rom = card_state().card.rom;
    uint32_t base = uint32_t(DISPLAY_ROM_SEGMENT) * 16;
    // The order of the tests prevents wrap-around: the base is subtracted only once `linear` is
    // known to reach it, and n is compared with the bytes left instead of being added to an
    // address. With a 1024-byte ROM, a read at 0xC0100 may take up to 768 bytes.
    if (linear < base || linear - base > rom.size() || n > rom.size() - (linear - base))
        return false;
    std::memcpy(destination, rom.data() + (linear - base), n);
    return true;
}

uint8_t* display_map_physical(uint32_t physical, uint32_t size)
{
    CardState& s = card_state();
    if (physical < DISPLAY_PHYS_BASE)
        return nullptr;
    // 64 bits wide so that adding `size` cannot wrap. On the 2 MB card, offset 0x1F0000 with size
    // 0x10000 just fits, and one byte more gives null.
    uint64_t offset = physical - DISPLAY_PHYS_BASE;
    if (offset + size > s.card.vram_bytes)
        return nullptr;
    return s.vram.data() + offset;
}

// A mapping is a plain pointer into video memory, so there is nothing to release.
void display_unmap(uint8_t*) {}

uint8_t* display_vga_window() { return card_state().vram.data(); }

void display_set_dac(const uint8_t rgb6[768])
{
    // Keeps the low six bits of each component, so 64 becomes 0. decode needs values up to 63 for
    // its widened channels to fit in 8 bits.
    for (int i = 0; i < 768; ++i)
        card_state().dac[i] = rgb6[i] & 63;
}

void display_get_dac(uint8_t rgb6[768]) { std::memcpy(rgb6, card_state().dac, 768); }

namespace {

// The visible picture, each pixel packed by pack(r, g, b) from 8-bit channels.
template <typename Pack>
bool decode(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height, Pack pack)
{
    CardState& s = card_state();
    width = s.width;
    height = s.height;
    if (s.depth == 0 || width == 0 || height == 0)
        return false;
    const size_t n = size_t(width) * height;
    out.resize(n);
    const uint8_t* v = s.vram.data();
    const size_t bpp = bytes_per_pixel(s.depth);
    // A mode may need more memory than the card has: with 65536 bytes at 32 bits, only 16384
    // pixels can be read. The rest are set to 0 without going through `pack`.
    const size_t shown = std::min(n, s.vram.size() / bpp);
    std::fill(out.begin() + ptrdiff_t(shown), out.end(), 0);
    // Repeats the top bits at the bottom so that full intensity reaches 255: 31 gives 248 | 7.
    // Likewise 6-bit 42 gives 168 | 2 = 170.
    auto expand5 = [](uint32_t c) { return (c << 3) | (c >> 2); };
    auto expand6 = [](uint32_t c) { return (c << 2) | (c >> 4); };
    // One loop per depth: the window decodes every frame it shows.
    uint32_t* o = out.data();
    switch (s.depth) {
    case 8: {
        // Packs the 256 DAC colours once per picture, leaving one table lookup per pixel. A DAC
        // change therefore shows at the next decode even if no pixel was drawn.
        uint32_t colour[256];
        for (int c = 0; c < 256; ++c) {
            const uint8_t* d = &s.dac[3 * c];
            colour[c] = pack(expand6(d[0]), expand6(d[1]), expand6(d[2]));
        }
        for (size_t i = 0; i < shown; ++i)
            o[i] = colour[v[i]];
        break;
    }
    case 15:
        for (size_t i = 0; i < shown; ++i) {
            // Five bits per channel; the top bit of the word is ignored.
            uint32_t w = get16(v + 2 * i);
            o[i] = pack(expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31));
        }
        break;
    case 16:
        for (size_t i = 0; i < shown; ++i) {
            uint32_t w = get16(v + 2 * i);
            o[i] = pack(expand5((w >> 11) & 31), expand6((w >> 5) & 63), expand5(w & 31));
        }
        break;
    case 24:
        for (size_t i = 0; i < shown; ++i)
            o[i] = pack(v[3 * i + 2], v[3 * i + 1], v[3 * i]);
        break;
    case 32:
        // A word a pixel (B, G, R, unused bytes), so that the loop runs as vector code.
        for (size_t i = 0; i < shown; ++i) {
            const uint32_t w = get32(v + 4 * i);
            o[i] = pack(w >> 16 & 0xFFu, w >> 8 & 0xFFu, w & 0xFFu);
        }
        break;
    default:
        // An unsupported depth gives a zeroed picture of the right size, and the result is still
        // true.
        std::fill(out.begin(), out.end(), 0);
    }
    return true;
}

}  // namespace

bool display_decode_argb(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height)
{
    return decode(out, width, height,
                  [](uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; });
}

bool display_decode_rgba(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height)
{
    return decode(out, width, height, [](uint32_t r, uint32_t g, uint32_t b) {
        // Opaque alpha on top and red lowest, which is the byte order R, G, B, A on a
        // little-endian machine.
        return 0xFF000000u | (b << 16) | (g << 8) | r;
    });
}

void display_present()
{
    CardState& s = card_state();
    // Counts the call even when no display is open.
    ++s.presented;
    if (s.shown)
        platform().display->present();
}

DisplayScreen display_screen()
{
    CardState& s = card_state();
    DisplayScreen screen;
    screen.width = s.width;
    screen.height = s.height;
    screen.depth = s.depth;
    // Live video memory, not a copy: later drawing shows through it. It is set in text mode too,
    // where depth is 0.
    screen.pixels = s.vram.data();
    screen.presented = s.presented;
    return screen;
}

std::vector<uint8_t> display_screen_rgb()
{
    std::vector<uint32_t> argb;
    uint32_t w, h;
    std::vector<uint8_t> rgb;
    if (!display_decode_argb(argb, w, h))
        return rgb;
    rgb.resize(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[3 * i] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }
    return rgb;
}

namespace {
// Null until display_on_lost sets it, so users of display_lost_handler must check for that.
DisplayLostHandler lost_handler = nullptr;
}

void display_on_lost(DisplayLostHandler handler) { lost_handler = handler; }
DisplayLostHandler display_lost_handler() { return lost_handler; }
