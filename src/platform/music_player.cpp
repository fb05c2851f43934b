// libxmp rendering and the instrument marks.
#include "platform/music_player.h"

#include <algorithm>
#include <cstring>

namespace {

// libxmp's internal effect numbers as they appear in its events (the XM numbers are kept for
// these; the volume column's portamento arrives as the second effect).
constexpr uint8_t XMP_FX_TONE_PORTA = 0x03;
constexpr uint8_t XMP_FX_TONE_PORTA_VOLSLIDE = 0x05;
constexpr uint8_t XMP_FX_EXTENDED = 0x0e;
constexpr uint8_t XMP_EXTENDED_NOTE_DELAY = 0x0d;

bool is_tone_porta(uint8_t fx)
{
    return fx == XMP_FX_TONE_PORTA || fx == XMP_FX_TONE_PORTA_VOLSLIDE;
}

int note_delay(uint8_t fx, uint8_t param)
{
    if (fx == XMP_FX_EXTENDED && (param >> 4) == XMP_EXTENDED_NOTE_DELAY)
        return param & 0x0f;
    return -1;
}

// Plays one libxmp frame into p.pending and updates the instruments from its events.
void player_next_frame(MusicPlayer& p)
{
    p.pending.clear();
    p.pending_at = 0;
    if (p.ended || !p.context)
        return;
    xmp_play_frame(p.context);
    xmp_frame_info fi;
    xmp_get_frame_info(p.context, &fi);
    if (!p.loop && fi.loop_count > 0) {
        p.ended = true;
        return;
    }
    bool changed = false;
    const int n = std::min(p.module_channels, MUSIC_MAX_CHANNELS);
    for (int c = 0; c < n; ++c) {
        const xmp_event& e = fi.channel_info[c].event;
        // The instrument number a cell names, on the tick its note (or the number alone) takes
        // effect, becomes the channel's: also one without samples or past the module's
        // instruments, which libxmp does not switch to. Tone portamento keeps the old one.
        if (e.ins > 0 && e.note != XMP_KEY_FADE && !player_event_is_tone_porta(e) &&
            fi.frame == player_event_tick(e))
            p.named[c] = int16_t(e.ins - 1);
        if (!player_event_starts_note(e, fi.frame))
            continue;
        if (p.current[c] != p.named[c]) {
            p.current[c] = p.named[c];
            changed = true;
        }
    }
    if (changed) {
        MusicInstrumentMark m;
        m.position = p.rendered;
        m.instrument = p.current;
        p.marks.push_back(m);
    }
    const size_t values = static_cast<size_t>(std::max(fi.buffer_size, 0)) / sizeof(int16_t);
    const auto* data = static_cast<const int16_t*>(fi.buffer);
    if (data && values > 0)
        p.pending.assign(data, data + values);
}

}  // namespace

bool player_event_is_tone_porta(const xmp_event& e)
{
    return is_tone_porta(e.fxt) || is_tone_porta(e.f2t);
}

int player_event_tick(const xmp_event& e)
{
    int delay = note_delay(e.fxt, e.fxp);
    if (delay < 0)
        delay = note_delay(e.f2t, e.f2p);
    return delay < 0 ? 0 : delay;
}

bool player_event_starts_note(const xmp_event& e, int tick)
{
    if (e.note == 0 || e.note > XMP_MAX_KEYS)
        return false;
    if (player_event_is_tone_porta(e))
        return false;
    return tick == player_event_tick(e);
}

bool player_start(MusicPlayer& p, xmp_context context, int rate, int channels, bool loop)
{
    player_stop(p);
    if (xmp_start_player(context, rate, channels == 1 ? XMP_FORMAT_MONO : 0) != 0)
        return false;
    xmp_module_info mi;
    xmp_get_module_info(context, &mi);
    p.context = context;
    p.rate = rate;
    p.channels = channels;
    p.loop = loop;
    p.ended = false;
    p.module_channels = mi.mod ? mi.mod->chn : 0;
    p.rendered = 0;
    p.pending.clear();
    p.pending_at = 0;
    p.current.fill(-1);
    p.named.fill(-1);
    p.marks.clear();
    MusicInstrumentMark start;
    start.instrument = p.current;
    p.marks.push_back(start);
    player_next_frame(p);
    return true;
}

void player_stop(MusicPlayer& p)
{
    if (p.context)
        xmp_end_player(p.context);
    p.context = nullptr;
    p.pending.clear();
    p.pending_at = 0;
    p.marks.clear();
}

void player_render(MusicPlayer& p, int16_t* out, size_t frames)
{
    const size_t ch = static_cast<size_t>(p.channels);
    size_t done = 0;
    while (done < frames) {
        if (!p.context || p.ended) {
            std::memset(out + done * ch, 0, (frames - done) * ch * sizeof(int16_t));
            p.rendered += frames - done;
            return;
        }
        if (p.pending_at >= p.pending.size()) {
            player_next_frame(p);
            if (p.pending.empty() && !p.ended) {  // libxmp gave no audio: silence this block
                std::memset(out + done * ch, 0, (frames - done) * ch * sizeof(int16_t));
                p.rendered += frames - done;
                return;
            }
            continue;
        }
        const size_t avail = (p.pending.size() - p.pending_at) / ch;
        const size_t take = std::min(avail, frames - done);
        if (take == 0) {  // a partial sample frame cannot happen; drop it if it does
            p.pending.clear();
            continue;
        }
        std::memcpy(out + done * ch, p.pending.data() + p.pending_at, take * ch * sizeof(int16_t));
        p.pending_at += take * ch;
        done += take;
        p.rendered += take;
    }
    // Keep the frame that holds the next sample decoded, so that its note starts are known
    // when that sample is the one being heard.
    if (p.pending_at >= p.pending.size())
        player_next_frame(p);
}

int player_instrument_at(MusicPlayer& p, uint64_t position, int channel)
{
    if (channel < 0 || channel >= MUSIC_MAX_CHANNELS || p.marks.empty())
        return -1;
    // The mark in force is the last one at or before the position; older ones are done with.
    while (p.marks.size() > 1 && p.marks[1].position <= position)
        p.marks.pop_front();
    const MusicInstrumentMark& m = p.marks.front();
    if (m.position > position)
        return -1;
    return m.instrument[channel];
}
