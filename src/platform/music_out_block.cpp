// What the SDL device and the silent output share: both are handed blocks of samples by a
// clock of their own (the device's callback, the silent output's thread), and the sample
// being heard is estimated from when the latest block was handed out.
#include "platform/music_internal.h"
#include "platform/music_player.h"

#include <algorithm>

void music_block_fill(MusicState& s, int16_t* out, size_t frames)
{
    std::lock_guard<std::mutex> guard(s.lock);
    MusicPlayer& player = music_player();
    s.callback_start = player.rendered;
    s.callback_time = std::chrono::steady_clock::now();
    s.callback_seen = true;
    // The device asks for blocks from the moment it opens, before any module plays: the
    // player's silence is then laid out as the output's samples are (mono or stereo).
    if (!player.context)
        player.channels = s.channels;
    player_render(player, out, frames);
}

uint64_t music_block_heard(MusicState& s)
{
    // The block handed over in the latest callback starts playing once the previous one has
    // drained: what is heard now lies one buffer behind the callback's start, plus the time
    // since the callback.
    if (!s.callback_seen)
        return 0;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.callback_time).count();
    const double pos = static_cast<double>(s.callback_start) - s.device_frames + elapsed * s.rate;
    const double clamped = std::clamp(pos, 0.0, static_cast<double>(s.callback_start));
    return static_cast<uint64_t>(clamped);
}
