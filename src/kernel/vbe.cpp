// VBE mode discovery and setting over the platform's video BIOS (platform/display.h).
#include "kernel/krnl.h"

#include "platform/display.h"

#include <cstdio>
#include <cstring>

namespace {

// vbe_find_mode takes the mode list address from this block and vbe_map_frame_buffer the memory
// size, so vbe_init must run before either.
uint8_t info_block[VBE_INFO_BYTES];        // the VbeInfoBlock, far pointers made linear
uint8_t mode_buffer[VBE_MODE_INFO_BYTES];  // receives each ModeInfoBlock
uint8_t* lfb_mapping = nullptr;
size_t lfb_bytes = 0;
VbeCurrentMode current;

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void wr32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

const VbeCurrentMode& vbe_current() { return current; }

void vbe_init()
{
    std::memset(info_block, 0, sizeof info_block);
    std::memset(mode_buffer, 0, sizeof mode_buffer);
    // The "VBE2" signature asks a VBE BIOS for the 2.0 form of the block.
    std::memcpy(info_block, "VBE2", 4);
    display_vbe_controller_info(info_block);
    // Real-mode far pointers (segment in the high word) become linear addresses.
    for (int offset : {6, 14, 22, 26, 30}) {
        // C000h:0100h is stored as C0000100h and becomes C0000h + 100h = C0100h. The call above
        // delivers fresh far pointers, so a repeated vbe_init does not convert an address twice.
        uint32_t far = rd32(info_block + offset);
        wr32(info_block + offset, (far >> 16) * 16 + (far & 0xFFFF));
    }
}

void vbe_mode_info(int mode, uint8_t destination[VBE_MODE_INFO_BYTES])
{
    // An unknown mode leaves mode_buffer untouched, so the caller then gets the previous answer,
    // or zeros right after vbe_init.
    display_vbe_mode_info(uint16_t(mode), mode_buffer);
    std::memcpy(destination, mode_buffer, VBE_MODE_INFO_BYTES);
}

// Walks the card's list in order and returns the first mode whose size and depth both match, or
// -1.
int vbe_find_mode(uint32_t width, uint32_t height, uint32_t bpp)
{
    uint32_t list = rd32(info_block + VBE_INFO_VIDEO_MODE_PTR);
    uint32_t want = bpp & 0xFF;
    for (uint32_t i = 0;; ++i) {
        uint8_t entry[2];
        // A list that runs out of the card's memory ends there.
        if (!display_read_real_memory(list + 2 * i, entry, 2))
            return -1;
        uint16_t m = rd16(entry);
        if (m == VBE_MODE_LIST_END)
            return -1;
        uint8_t block[VBE_MODE_INFO_BYTES];
        vbe_mode_info(m, block);
        // A 5:5:5 mode may report 16 bits per pixel, so the mask sizes tell the two apart: 5+5+5 =
        // 15, 5+6+5 = 16. Other depths use BitsPerPixel, since 24 and 32 can both have masks
        // adding up to 24.
        uint32_t depth = (want == 15 || want == 16)
                             ? uint32_t(block[VBE_MI_RED_MASK_SIZE]) +
                                   block[VBE_MI_GREEN_MASK_SIZE] + block[VBE_MI_BLUE_MASK_SIZE]
                             : block[VBE_MI_BITS_PER_PIXEL];
        if (rd16(block + VBE_MI_X_RESOLUTION) == width &&
            rd16(block + VBE_MI_Y_RESOLUTION) == height && depth == want)
            return int(m);
    }
}

int vbe_mode_is_linear(int mode)
{
    // The VGA mode passes without the attribute bit because vbe_map_frame_buffer serves it from
    // the VGA window.
    if (mode == VBE_MODE_VGA)
        return 1;
    uint8_t block[VBE_MODE_INFO_BYTES];
    vbe_mode_info(mode, block);
    return (rd16(block + VBE_MI_ATTRIBUTES) & 0x80) ? 1 : 0;
}

void vbe_set_mode(int mode, int linear, int clear)
{
    if (mode == VBE_MODE_TEXT || mode == VBE_MODE_VGA) {
        display_bios_set_mode(uint8_t(mode));
        return;
    }
    // Keeps the mode number in bits 0-8, so the flag bits come from the arguments alone.
    uint16_t n = uint16_t(mode & 0x1FF);
    // Mode 10Eh is set twice here, with BX = 010Eh and then C10Eh.
    if (linear && clear) {
        display_vbe_set_mode(n);  // banked: the BIOS clears video memory
        display_vbe_set_mode(uint16_t(n + 0x4000 + 0x8000));  // linear, memory kept
        return;
    }
    display_vbe_set_mode(uint16_t(n + (linear ? 0x4000 : 0) + (clear ? 0 : 0x8000)));
}

uint8_t* vbe_map_frame_buffer(int mode)
{
    if (mode == VBE_MODE_VGA) {
        lfb_bytes = DISPLAY_VGA_WINDOW_BYTES;
        return display_vga_window();
    }
    uint8_t block[VBE_MODE_INFO_BYTES];
    vbe_mode_info(mode, block);
    if (lfb_mapping) {
        display_unmap(lfb_mapping);
        lfb_mapping = nullptr;
    }
    // TotalMemory counts 64 KB units: 32 gives 2097152 bytes. The whole video memory is mapped,
    // and even 65535 units fit in 32 bits.
    uint32_t size = uint32_t(rd16(info_block + VBE_INFO_TOTAL_MEMORY)) * 65536;
    lfb_mapping = display_map_physical(rd32(block + VBE_MI_PHYS_BASE_PTR), size);
    lfb_bytes = lfb_mapping ? size : 0;
    return lfb_mapping;
}

void vbe_restore()
{
    if (lfb_mapping) {
        display_unmap(lfb_mapping);
        lfb_mapping = nullptr;
    }
    lfb_bytes = 0;
    current = VbeCurrentMode{};
}

// The order matters: the search needs vbe_init's block, and current is filled only after the mode
// is set and mapped.
void vbe_set_requested_mode(VbeDriver* driver)
{
    ModeRequest* r = driver->request;
    vbe_init();
    int m = vbe_find_mode(r->width, r->height, r->depth);
    if (m == -1) {
        char message[96];
        std::snprintf(message, sizeof message, "%ux%ux%u not found\n", r->width, r->height,
                      r->depth);
        krnl_fatal(r, message);
    }
    if (!vbe_mode_is_linear(m))
        krnl_fatal(r, "Mode is not linear");
    vbe_set_mode(m, 1, 1);
    uint8_t* screen = vbe_map_frame_buffer(m);
    if (!screen)
        krnl_fatal(r, "LFB invalid");
    vbe_mode_info(m, current.info);
    current.width = rd16(current.info + VBE_MI_X_RESOLUTION);
    current.height = rd16(current.info + VBE_MI_Y_RESOLUTION);
    // This is BitsPerPixel, so a request for 15 can end up as 16 here on a card that reports its
    // 5:5:5 mode that way.
    current.depth = current.info[VBE_MI_BITS_PER_PIXEL];
    current.screen = screen;
    current.screen_bytes = lfb_bytes;
    current.vga_window = display_vga_window();
    current.vga_window_bytes = DISPLAY_VGA_WINDOW_BYTES;
}
