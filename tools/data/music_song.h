// The show's tune, "ilvano.xm": composed here as a module record for the XM writer.
#pragma once

#include "xm_writer.h"

#include <vector>

// Channel 0 carries the notes the show follows: instrument 20 (flares) and 21 (tunnel
// reversals, scene pushes), each time answered by instrument 19 to end the effect.
constexpr int SONG_SYNC_CHANNEL = 0;
constexpr int SONG_CHANNELS = 20;

// The display frames (70 a second, counted from the start of the music) on which the show
// starts its segments 1 to 11, the last being the closing flare frame; the music turns there.
constexpr int SONG_FRAME_RATE = 70;
extern const std::vector<int> SONG_SECTION_FRAMES;

XmModule song_module();
