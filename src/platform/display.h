// The display: a virtual VBE 2.0 card behind a video-BIOS-like interface, shown in an SDL2
// window (real) or kept in memory (headless, RETRACE_PLATFORM=headless).
//
// The card answers the calls the kernel makes through interrupt 10h: controller information
// (4F00h), mode information (4F01h), VBE mode set (4F02h) and the plain BIOS mode set (text
// mode 3, VGA mode 13h). Its blocks have the VBE 2.0 byte layouts; far pointers inside them
// point into the card's small real-mode memory, read with display_read_real_memory. The
// mode's pixels live in video memory, reached by mapping the physical range PhysBasePtr
// with display_map_physical; the VGA window at A0000h is the first 64 KB of it.
//
// What is on screen is the start of video memory read in the current mode's format; it is
// made visible (and window events are pumped) by display_present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t DISPLAY_VGA_WINDOW = 0xA0000;
inline constexpr size_t DISPLAY_VGA_WINDOW_BYTES = 65536;
inline constexpr uint32_t DISPLAY_PHYS_BASE = 0xE0000000;  // where the card's LFB lies
inline constexpr uint32_t DISPLAY_ROM_SEGMENT = 0xC000;  // the video BIOS ROM, holds the mode list

// A virtual card as data: the tests build fake ones, the platform a standard one.
struct VirtualCard {
    std::array<uint8_t, 512>
        info_block{};  // the VbeInfoBlock 4F00h returns (far pointers real-mode)
    std::vector<uint8_t>
        rom;  // real-mode memory from DISPLAY_ROM_SEGMENT:0 (mode list, OEM strings)
    struct Mode {
        uint16_t number;
        std::array<uint8_t, 256> info;  // the ModeInfoBlock 4F01h returns
    };
    std::vector<Mode> modes;  // modes 4F01h knows (not necessarily those of the list)
    uint32_t vram_bytes = 0;  // video memory size
};

// The standard card: 320-pixel-wide modes, heights 200, 240, 400, 480 at 8, 15, 16, 24 and 32
// bits per pixel (320 x 200 x 8 is mode 13h), 2 MB of video memory.
VirtualCard display_card_standard();
// Builds a ModeInfoBlock: attributes, resolution, BitsPerPixel, the three mask sizes (and
// matching field positions), BytesPerScanLine = width x bytes per pixel, PhysBasePtr.
std::array<uint8_t, 256> display_mode_block(uint16_t attributes, uint16_t width, uint16_t height,
                                            uint8_t bits_per_pixel, uint8_t red_mask,
                                            uint8_t green_mask, uint8_t blue_mask,
                                            uint32_t phys_base = DISPLAY_PHYS_BASE);
// Writes the mode list (0FFFFh is appended) into the card's ROM and points VideoModePtr at it.
void display_card_set_mode_list(VirtualCard& card, const std::vector<uint16_t>& list);

// Replaces the card the BIOS calls answer from (before vbe_init). Tests use it with fake cards.
void display_use_card(const VirtualCard& card);
// Number of 4F01h calls answered since the card was installed.
uint32_t display_mode_info_calls();
// The BX of the 4F02h calls since the card was installed, in order (the latest 64).
const std::vector<uint16_t>& display_vbe_set_mode_calls();

// ---- the BIOS calls ----
// 4F00h: fills the 512-byte block. On the real platform this is where the window system is
// started; when that fails, one line says why and the card answers with an empty mode list.
void display_vbe_controller_info(uint8_t block[512]);
// 4F01h: fills the 256-byte block for a known mode; an unknown mode leaves it untouched.
void display_vbe_mode_info(uint16_t mode, uint8_t block[256]);
// 4F02h with BX as given: mode in bits 0-8, 4000h linear, 8000h keep memory.
void display_vbe_set_mode(uint16_t bx);
// Interrupt 10h, AH = 0: text mode 3 (the window goes away, see console_text_mode) or mode 13h.
void display_bios_set_mode(uint8_t mode);
// Reads n bytes of the card's real-mode memory at a linear address; false (and nothing read)
// when any byte lies outside it.
bool display_read_real_memory(uint32_t linear, void* destination, size_t n);
// Maps a physical range: the video memory pointer when the range lies inside the card's
// frame buffer, null otherwise.
uint8_t* display_map_physical(uint32_t physical, uint32_t size);
void display_unmap(uint8_t* mapping);
// The VGA window at A0000h.
uint8_t* display_vga_window();

// The DAC palette of the 8-bit modes: 256 entries of 6-bit red, green, blue.
void display_set_dac(const uint8_t rgb6[768]);
void display_get_dac(uint8_t rgb6[768]);

// Makes the current contents of video memory visible; pumps the window's events.
void display_present();

// What happens when the window's display goes away mid-run (the X server killed, an ssh X
// connection dropped): the handler gets one line saying so and must not return; without one
// (or if it returns) the line is printed and the program exits with DISPLAY_LOST_EXIT_CODE.
inline constexpr int DISPLAY_LOST_EXIT_CODE = 10;
using DisplayLostHandler = void (*)(const char* message);
void display_on_lost(DisplayLostHandler handler);

// ---- reading the screen back (tests, capture) ----
struct DisplayScreen {
    uint32_t width = 0;  // 0 in text mode
    uint32_t height = 0;
    uint32_t depth = 0;               // BitsPerPixel of the current mode, 0 in text mode
    const uint8_t* pixels = nullptr;  // start of video memory, width x height pixels of depth
    uint64_t presented = 0;           // display_present calls since start
};
DisplayScreen display_screen();
// The visible picture as 8-bit red, green, blue triples (width x height x 3 bytes), decoded
// from the current format (the DAC at depth 8, scaled to 8 bits). Empty in text mode.
std::vector<uint8_t> display_screen_rgb();
