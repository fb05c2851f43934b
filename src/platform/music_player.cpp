// libxmp rendering and the instrument marks.
#include "platform/music_player.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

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

// Plays one libxmp frame into f and follows the instruments its events start. Touches only
// the context and the instrument tracking, never what the renders read.
void decode_frame(MusicPlayer& p, MusicDecodedFrame& f)
{
    f.samples.clear();
    f.ended = false;
    f.changed = false;
    xmp_play_frame(p.context);
    xmp_frame_info fi;
    xmp_get_frame_info(p.context, &fi);
    if (!p.loop && fi.loop_count > 0) {
        f.ended = true;
        return;
    }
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
            f.changed = true;
        }
    }
    if (f.changed)
        f.instrument = p.current;
    const size_t values = static_cast<size_t>(std::max(fi.buffer_size, 0)) / sizeof(int16_t);
    const auto* data = static_cast<const int16_t*>(fi.buffer);
    if (data && values > 0)
        f.samples.assign(data, data + values);
}

// The decoded frame becomes the one being rendered: its samples pending, its instruments in
// force from its first sample (the samples handed out so far). f keeps the old buffer.
void take_frame(MusicPlayer& p, MusicDecodedFrame& f)
{
    p.pending.swap(f.samples);
    p.pending_at = 0;
    if (f.ended) {
        p.ended = true;
        p.pending.clear();
        return;
    }
    if (f.changed) {
        MusicInstrumentMark m;
        m.position = p.rendered;
        m.instrument = f.instrument;
        p.marks.push_back(m);
    }
}

}  // namespace

// Up to MUSIC_AHEAD_FRAMES decoded frames in a ring: the thread fills slots from tail on, the
// renders take them from head on; a slot belongs to one side at a time.
constexpr size_t MUSIC_AHEAD_FRAMES = 16;

struct MusicAhead {
    std::thread thread;
    std::mutex lock;
    std::condition_variable room;   // the thread waits for a free slot
    std::condition_variable ready;  // the renders wait for a decoded frame
    std::array<MusicDecodedFrame, MUSIC_AHEAD_FRAMES> ring;
    uint64_t head = 0, tail = 0;
    bool stop = false;
};

namespace {

void ahead_run(MusicPlayer* p, MusicAhead* a)
{
    for (;;) {
        size_t slot;
        {
            std::unique_lock<std::mutex> guard(a->lock);
            a->room.wait(guard, [a] { return a->stop || a->tail - a->head < MUSIC_AHEAD_FRAMES; });
            if (a->stop)
                return;
            slot = a->tail % MUSIC_AHEAD_FRAMES;
        }
        decode_frame(*p, a->ring[slot]);
        const bool ended = a->ring[slot].ended;
        {
            std::lock_guard<std::mutex> guard(a->lock);
            ++a->tail;
        }
        a->ready.notify_one();
        if (ended)
            return;  // nothing follows the end
    }
}

void ahead_take(MusicPlayer& p)
{
    MusicAhead& a = *p.ahead;
    std::unique_lock<std::mutex> guard(a.lock);
    a.ready.wait(guard, [&a] { return a.tail > a.head; });
    MusicDecodedFrame& f = a.ring[a.head % MUSIC_AHEAD_FRAMES];
    guard.unlock();
    take_frame(p, f);
    guard.lock();
    ++a.head;
    // The thread is woken when half the ring is free, to decode in a run.
    const bool wake = a.tail - a.head == MUSIC_AHEAD_FRAMES / 2;
    guard.unlock();
    if (wake)
        a.room.notify_one();
}

void ahead_stop(MusicPlayer& p)
{
    if (!p.ahead)
        return;
    {
        std::lock_guard<std::mutex> guard(p.ahead->lock);
        p.ahead->stop = true;
    }
    p.ahead->room.notify_one();
    p.ahead->thread.join();
    delete p.ahead;
    p.ahead = nullptr;
}

// Hands the next frame to the renders: decoded ahead, or now.
void player_next_frame(MusicPlayer& p)
{
    p.pending.clear();
    p.pending_at = 0;
    if (p.ended || !p.context)
        return;
    if (p.ahead) {
        ahead_take(p);
        return;
    }
    decode_frame(p, p.decoded);
    take_frame(p, p.decoded);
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

bool player_start(MusicPlayer& p, xmp_context context, int rate, int channels, bool loop,
                  bool ahead)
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
    if (ahead) {
        p.ahead = new MusicAhead;
        try {
            p.ahead->thread = std::thread(ahead_run, &p, p.ahead);
        } catch (const std::system_error&) {
            delete p.ahead;
            p.ahead = nullptr;
        }
    }
    player_next_frame(p);
    return true;
}

void player_stop(MusicPlayer& p)
{
    ahead_stop(p);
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
