// Shared between the virtual card and the variants that show it.
#pragma once

#include "platform/display.h"

#include <cstdint>
#include <vector>

// The visible picture as 0x00RRGGBB words, width x height; false in text mode.
bool display_decode_argb(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height);
// The same picture as 0xFFBBGGRR words: on a little-endian machine (WebAssembly is one) R, G,
// B and 255 (opaque) in memory, a canvas's byte order.
bool display_decode_rgba(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height);
// The handler display_on_lost set (null: none).
DisplayLostHandler display_lost_handler();
