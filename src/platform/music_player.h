// The module player behind both music outputs: libxmp renders the module frame by frame, and
// each libxmp frame's note starts are filtered into "the instrument of the channel's last
// started note", kept as a queue of (sample position, instruments) marks so that a query can
// be answered for the sample being heard, not for what has been rendered ahead of it.
#pragma once

#include <xmp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

constexpr int MUSIC_MAX_CHANNELS = XMP_MAX_CHANNELS;

// From `position` (sample frames since play start) on, channel c's instrument is instrument[c].
struct MusicInstrumentMark {
    uint64_t position = 0;
    std::array<int16_t, MUSIC_MAX_CHANNELS> instrument{};
};

// One libxmp frame as it was decoded: its samples and, when a note start there changed a
// channel's instrument, the instruments from its first sample on.
struct MusicDecodedFrame {
    std::vector<int16_t> samples;
    bool ended = false;  // a non-looping song had ended: no samples, silence from here
    bool changed = false;
    std::array<int16_t, MUSIC_MAX_CHANNELS> instrument{};
};

// The frames decoded ahead on a thread of their own (music_player.cpp).
struct MusicAhead;

struct MusicPlayer {
    xmp_context context = nullptr;  // the module's context, while it plays
    int rate = 44100;
    int channels = 2;
    bool loop = true;
    bool ended = false;  // a non-looping song reached its end: silence from now on
    int module_channels = 0;
    uint64_t rendered = 0;                              // sample frames handed out since play start
    std::vector<int16_t> pending;                       // the rest of the last libxmp frame
    size_t pending_at = 0;                              // next unread value in pending
    std::array<int16_t, MUSIC_MAX_CHANNELS> current{};  // instruments at the render head
    std::array<int16_t, MUSIC_MAX_CHANNELS> named{};    // last instrument number named per channel
    std::deque<MusicInstrumentMark> marks;
    MusicDecodedFrame decoded;    // the frame being handed over, when decoded in step
    MusicAhead* ahead = nullptr;  // while frames are decoded ahead: the thread and its queue
};

// The player of the module playing (music_module_xmp.cpp), guarded by the music state's lock.
MusicPlayer& music_player();

// Starts libxmp's player on the context's loaded module. False when libxmp refuses. With
// `ahead`, a thread decodes libxmp's frames ahead of the renders (a bounded queue of them),
// so that the mixing runs beside the caller's work: the samples, the positions and the
// instrument marks are the same as decoded in step, only sooner at hand. When the thread
// cannot be started the frames are decoded in step.
bool player_start(MusicPlayer& p, xmp_context context, int rate, int channels, bool loop,
                  bool ahead = false);
// Ends the player (and the thread deciding ahead); the context keeps its module.
void player_stop(MusicPlayer& p);
// Fills `frames` sample frames (interleaved, p.channels values each); silence when the song
// has ended or nothing plays.
void player_render(MusicPlayer& p, int16_t* out, size_t frames);
// The channel's instrument at sample position `position`; marks before the one in force there
// are dropped (positions asked for never go back). -1 before any note or for a bad channel.
int player_instrument_at(MusicPlayer& p, uint64_t position, int channel);

// True when the event starts a note on this tick of its row whose instrument the channel then
// plays: a real note (not key off, cut or fade), no tone portamento (3xx, 5xx, volume-column
// portamento), and the tick is the note's delay (EDx) or 0.
bool player_event_starts_note(const xmp_event& e, int tick);
// True for a cell with tone portamento (3xx, 5xx, volume-column portamento).
bool player_event_is_tone_porta(const xmp_event& e);
// The tick of its row on which the cell takes effect: its note delay (EDx), or 0.
int player_event_tick(const xmp_event& e);
