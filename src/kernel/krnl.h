// The display kernel: the kernel object, krnl.cfg, the mode menu, krnl.log, the one fatal
// path, VBE mode discovery and setting, and the conversion of the internal frames to the
// screen format.
//
// Internal frames:
//   true-colour frame  one 32-bit word per pixel, red bits 16-23, green 8-15, blue 0-7;
//                      rows of 320 pixels; allocated KRNL_FRAME_WORDS words
//   indexed frame      one byte per pixel, a palette index; rows of 320 bytes; allocated
//                      KRNL_FRAME_BYTES bytes
//   colour table       256 words in the true-colour layout, built from a palette
//
// Every buffer is passed with its size. The operations take their pixel count from the mode
// that was set (XResolution x YResolution), and never read or write past the size they are
// given: a mode taller than the buffer only gets what the buffer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr double KRNL_VERSION = 0.40;
// Every frame is allocated 320 x 800 pixels (four images high); a 320 x 200 mode uses the
// first quarter.
inline constexpr uint32_t KRNL_FRAME_WORDS = 256000;  // a true-colour frame, one word a pixel
inline constexpr uint32_t KRNL_FRAME_BYTES =
    KRNL_FRAME_WORDS;                                      // an indexed frame, one byte a pixel
inline constexpr uint32_t KRNL_INDEX_TABLE_BYTES = 32768;  // 15-bit colour -> palette index
inline constexpr int KRNL_EXIT_CODE = 10;                  // the fatal path's exit code

// The mode looked for; created with the driver.
struct ModeRequest {
    uint32_t width = 320;
    uint32_t height = 200;
    uint32_t depth = 16;
    uint32_t no_video = 0;    // non-zero: shutdown leaves the display alone
    uint32_t menu_count = 0;  // numbers the menu lines while the menu is printed
};

struct VbeDriver {
    uint32_t configured = 0;         // 1 when krnl.cfg was found and read
    ModeRequest* request = nullptr;  // owned by the driver
};

// The kernel object: the runtime allocates it and passes it to every kernel call.
struct Kernel {
    // The 32768-byte colour-cube table of the 8-bit modes: empty until krnl_init sets an
    // 8-bit mode, then filled together with the card's DAC palette.
    std::vector<uint8_t> index_table;
    uint32_t width = 0;           // requested width; krnl_init sets 320
    uint32_t height = 0;          // requested height; krnl_init sets 200
    uint32_t depth = 0;           // requested depth; krnl_init sets 16
    uint32_t no_video = 0;        // non-zero: shutdown leaves the display alone
    VbeDriver* driver = nullptr;  // created by krnl_init, owned by the kernel
};

// ---- Kernel object, krnl.cfg, menu, log (kernel.cpp) ----

// Driver and request with their defaults, "krnl.log" opened for appending, krnl.cfg or the
// menu, then the mode set. Returns only with a mode set; every failure ends the process
// through krnl_fatal.
void krnl_init(Kernel* kernel);
// krnl_init without krnl.cfg and the menu: the mode width x height x depth is looked for as
// though krnl.cfg had named it (the capture tool picks its mode this way).
void krnl_init_mode(Kernel* kernel, uint32_t width, uint32_t height, uint32_t depth);
// Unless no_video: text mode 3 and the video resources released. Always closes the log.
// krnl_init may run again afterwards: it gives the driver its defaults again.
void krnl_shutdown(Kernel* kernel);
void krnl_shutdown(ModeRequest* request);
// The fatal path: message into krnl.log verbatim, shutdown, "%s\n" on the screen, exit(10).
[[noreturn]] void krnl_fatal(Kernel* kernel, const char* message);
[[noreturn]] void krnl_fatal(ModeRequest* request, const char* message);

// krnl.log, opened for appending; writing is skipped while the file is not open.
void krnl_log_open();
void krnl_log_write(const char* text);
void krnl_log_close();

// Reads "krnl.cfg" from the current directory into the request: "%u %u %u" as a 32-bit C
// library reads it (signs allowed, 4294967295 for anything larger), values not read keep
// their defaults, any zero is fatal ("Error in Krnl.cfg\n"). A folder named so counts as no
// file.
void krnl_read_cfg(VbeDriver* driver);
// Unless configured: banner, menu, one key; '0', '1', '2' pick 320x200 at 15, 16 or 32 bpp,
// anything else (end of input included) is fatal ("User exit!\n").
void krnl_mode_menu(VbeDriver* driver);
// The version line, the banner and the menu lines (counts menu_count up per choice line).
void krnl_print_banner(ModeRequest* request);

// ---- Presentation (present.cpp) ----

// entry i = (byte 3i+2 << 16) | (byte 3i+1 << 8) | byte 3i.
void krnl_palette_to_table(Kernel* kernel, const uint8_t palette[768], uint32_t table[256]);
// For pixel i < W x H: the low 16 bits of table[indexed[i]] over the low 16 bits of frame[i];
// bits 16-31 of the frame keep what they held. Stops at the shorter of the two buffers.
void krnl_expand_indexed(Kernel* kernel, const uint8_t* indexed, size_t indexed_bytes,
                         uint32_t* frame, size_t frame_pixels, const uint32_t table[256]);
// The ways of expanding, and of presenting at 15 and 16 bits, each giving the same bytes:
// plain C++, SSE2, and AVX-512 VBMI (expansion only; it presents as SSE2 does) where the CPU
// has it; in the browser's build, WebAssembly's SIMD128 (expansion only).
// The fastest this build and CPU have is used unless krnl_use_path picks another (the tests
// compare them); false, and no change, when the build or the CPU lacks the path.
enum KrnlPath {
    KRNL_PATH_PORTABLE,
    KRNL_PATH_SSE2,
    KRNL_PATH_VBMI,
    KRNL_PATH_SIMD128,
    KRNL_PATHS
};
bool krnl_use_path(KrnlPath path);
KrnlPath krnl_path();
// Zeroes W x H x k bytes from the buffer's start (k = 1 at depth 8, 2 at 15 and 16, 4 at 24
// and 32, nothing at other depths), at most size_bytes.
void krnl_clear(Kernel* kernel, void* buffer, size_t size_bytes);
// memcpy for frame-sized blocks (the two must not overlap), at one speed wherever the two
// lie: the C library's large copy (rep movsb) runs 15 times slower on some AMD cores when the
// destination sits 1 to 31 bytes past the source's place in a 4 KiB page.
void krnl_copy(void* to, const void* from, size_t bytes);
// Converts W x H pixels of the frame (at most frame_pixels) to the screen format and writes
// them as one run from the screen's first byte, then makes them visible.
void krnl_present(Kernel* kernel, const uint32_t* frame, size_t frame_pixels);

// One 32-bit pixel in the 15- and 16-bit screen formats.
inline uint16_t krnl_pixel_15(uint32_t p)
{
    return uint16_t(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F));
}
inline uint16_t krnl_pixel_16(uint32_t p)
{
    return uint16_t(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}

// ---- VBE (vbe.cpp) ----
//
// The card is reached through the platform's video BIOS (platform/display.h). The blocks have
// the VBE 2.0 layouts; these are the offsets the kernel reads.
inline constexpr int VBE_INFO_BYTES = 512;
inline constexpr int VBE_MODE_INFO_BYTES = 256;
inline constexpr int VBE_INFO_VIDEO_MODE_PTR = 14;  // far pointer to the mode list
inline constexpr int VBE_INFO_TOTAL_MEMORY = 18;    // 64 KB units
inline constexpr int VBE_MI_ATTRIBUTES = 0;         // bit 7: linear frame buffer
inline constexpr int VBE_MI_BYTES_PER_LINE = 16;
inline constexpr int VBE_MI_X_RESOLUTION = 18;
inline constexpr int VBE_MI_Y_RESOLUTION = 20;
inline constexpr int VBE_MI_BITS_PER_PIXEL = 25;
inline constexpr int VBE_MI_RED_MASK_SIZE = 31;
inline constexpr int VBE_MI_GREEN_MASK_SIZE = 33;
inline constexpr int VBE_MI_BLUE_MASK_SIZE = 35;
inline constexpr int VBE_MI_PHYS_BASE_PTR = 40;
inline constexpr uint16_t VBE_MODE_LIST_END = 0xFFFF;
inline constexpr int VBE_MODE_TEXT = 0x03;
inline constexpr int VBE_MODE_VGA = 0x13;  // 320 x 200 x 256, memory at the VGA window

// The mode that was set, decoded from current_mode_info.
struct VbeCurrentMode {
    uint8_t info[VBE_MODE_INFO_BYTES] = {};  // the ModeInfoBlock as the card gave it
    uint32_t width = 0;                      // XResolution
    uint32_t height = 0;                     // YResolution
    uint32_t depth = 0;                      // BitsPerPixel
    uint8_t* screen = nullptr;               // first byte of the visible frame buffer
    size_t screen_bytes = 0;                 // bytes reachable from screen
    uint8_t* vga_window = nullptr;           // the 64 KB window at A0000h (8-bit presentation)
    size_t vga_window_bytes = 0;
};

// The current mode; all zero before a mode is set and after vbe_restore.
const VbeCurrentMode& vbe_current();

void vbe_init();
void vbe_mode_info(int mode, uint8_t destination[VBE_MODE_INFO_BYTES]);
int vbe_find_mode(uint32_t width, uint32_t height, uint32_t bpp);
int vbe_mode_is_linear(int mode);
void vbe_set_mode(int mode, int linear, int clear);
// The frame buffer's address, or null when the mapping failed.
uint8_t* vbe_map_frame_buffer(int mode);
void vbe_restore();
// Init, search, linear check, mode set, mapping, current mode; failures are fatal with
// "%ux%ux%u not found\n", "Mode is not linear" or "LFB invalid".
void vbe_set_requested_mode(VbeDriver* driver);
