// Shared between the virtual card and the window that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The visible picture as 0x00RRGGBB words, width x height; false in text mode.
bool display_decode_argb(std::vector<uint32_t>& out, uint32_t& width, uint32_t& height);

// The SDL2 window (display_sdl.cpp). open starts the video subsystem and creates the window
// hidden; false with SDL's reason when that fails.
bool sdl_window_open(std::string& why);
void sdl_window_set_mode(uint32_t width, uint32_t height);
void sdl_window_present();  // pumps events, shows the decoded picture
void sdl_window_close();
