// The XM check: header, order table, patterns with their packed events, instruments with their
// envelopes and sample maps, sample headers and sample data, all within the file.
#include "platform/xm_guard.h"

#include <cstring>

namespace {

constexpr char XM_MAGIC[] = "Extended Module: ";
constexpr size_t XM_MAGIC_SIZE = 17;
constexpr size_t XM_FIXED_HEADER = 60;  // magic, name, 0x1A, tracker name, version
constexpr uint32_t XM_HEADER_FIELDS = 20;  // header size .. default BPM
constexpr int XM_MAX_CHANNELS = 32;
constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_INSTRUMENTS = 128;
constexpr int XM_MAX_SAMPLES = 16;  // per instrument
constexpr int XM_MAX_ROWS = 256;
constexpr int XM_ENVELOPE_POINTS = 12;
constexpr uint32_t XM_PATTERN_HEADER = 9;
constexpr uint32_t XM_INSTRUMENT_SHORT = 29;  // up to the number of samples
constexpr uint32_t XM_INSTRUMENT_FULL = 241;  // up to the volume fadeout
constexpr uint32_t XM_SAMPLE_HEADER = 40;
constexpr int XM_NOTE_MAX = 97;  // 1..96 notes, 97 key off
constexpr int XM_EFFECT_MAX = 35;  // 0-9, A-Z
constexpr int XM_EFFECT_SPEED = 15;  // Fxx: speed below 0x20, BPM from 0x20
constexpr int XM_SPEED_MAX = 31;
constexpr int XM_BPM_MIN = 32;
constexpr int XM_BPM_MAX = 255;
constexpr int XM_ENVELOPE_Y_MAX = 64;

// A bounded little-endian reader over the module: every read says whether it fit.
struct Reader {
    const uint8_t* p;
    size_t size;
    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint8_t u8(size_t at) const { return p[at]; }
    uint16_t u16(size_t at) const { return uint16_t(p[at] | p[at + 1] << 8); }
    uint32_t u32(size_t at) const
    {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    }
};

bool refuse(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

// One envelope of an instrument header at base (points at +0, count, sustain/loop, type).
bool check_envelope(const Reader& r, size_t points_at, int count, int sustain, int loop_start, int loop_end,
                    int type, const std::string& what, std::string* reason)
{
    if (count > XM_ENVELOPE_POINTS)
        return refuse(reason, what + " has " + std::to_string(count) + " points (at most 12)");
    if (!(type & 1))
        return true;  // off: the player never looks at its points
    if (count < 1)
        return refuse(reason, what + " is on but has no points");
    if ((type & 2) && sustain >= count)
        return refuse(reason, what + " sustain point " + std::to_string(sustain) + " is past its points");
    if ((type & 4) && (loop_start >= count || loop_end >= count || loop_start > loop_end))
        return refuse(reason, what + " loop " + std::to_string(loop_start) + ".." + std::to_string(loop_end)
                                  + " is not within its points");
    int last_x = -1;
    for (int i = 0; i < count; ++i) {
        const int x = r.u16(points_at + 4 * size_t(i));
        const int y = r.u16(points_at + 4 * size_t(i) + 2);
        if (x < last_x)
            return refuse(reason, what + " point " + std::to_string(i) + " goes back in time");
        if (y > XM_ENVELOPE_Y_MAX)
            return refuse(reason, what + " point " + std::to_string(i) + " has value " + std::to_string(y)
                                      + " (at most 64)");
        last_x = x;
    }
    return true;
}

// The packed events of one pattern: every event within the data, every field in range.
bool check_events(const Reader& r, size_t at, size_t packed, int rows, int channels, int instruments, int pattern,
                  std::string* reason)
{
    const std::string where = "pattern " + std::to_string(pattern);
    const size_t end = at + packed;
    const size_t events = size_t(rows) * size_t(channels);
    for (size_t e = 0; e < events && at < end; ++e) {
        uint8_t field[5] = {0, 0, 0, 0, 0};
        const uint8_t first = r.u8(at);
        if (first & 0x80) {
            ++at;
            for (int f = 0; f < 5; ++f) {
                if (!(first & (1 << f)))
                    continue;
                if (at >= end)
                    return refuse(reason, where + " has an event cut off by the end of its data");
                field[f] = r.u8(at++);
            }
        } else {
            if (end - at < 5)
                return refuse(reason, where + " has an event cut off by the end of its data");
            std::memcpy(field, r.p + at, 5);
            at += 5;
        }
        const std::string event = where + " row " + std::to_string(e / size_t(channels)) + " channel "
                                  + std::to_string(e % size_t(channels));
        if (field[0] > XM_NOTE_MAX)
            return refuse(reason, event + " has note " + std::to_string(field[0]) + " (at most 97)");
        if (field[1] > instruments)
            return refuse(reason, event + " uses instrument " + std::to_string(field[1]) + " of "
                                      + std::to_string(instruments));
        if (field[3] > XM_EFFECT_MAX)
            return refuse(reason, event + " has effect " + std::to_string(field[3]) + " (at most 35)");
        if (field[3] == XM_EFFECT_SPEED && field[4] == 0)
            return refuse(reason, event + " sets speed 0");
    }
    return true;
}

} // namespace

bool xm_guard_check(const uint8_t* bytes, size_t size, std::string* reason)
{
    const Reader r{bytes, bytes ? size : 0};
    if (!r.has(0, XM_FIXED_HEADER + XM_HEADER_FIELDS))
        return refuse(reason, "the file is too short for an XM header");
    if (std::memcmp(bytes, XM_MAGIC, XM_MAGIC_SIZE) != 0)
        return refuse(reason, "no \"Extended Module: \" signature");
    const int version = r.u16(58);
    if (version != 0x0104)
        return refuse(reason, "unsupported XM version " + std::to_string(version >> 8) + "." + std::to_string(version & 255));
    const uint32_t header_size = r.u32(60);
    const int song_length = r.u16(64);
    const int restart = r.u16(66);
    const int channels = r.u16(68);
    const int patterns = r.u16(70);
    const int instruments = r.u16(72);
    const int speed = r.u16(76);
    const int bpm = r.u16(78);
    if (song_length < 1 || song_length > 256)
        return refuse(reason, "song length " + std::to_string(song_length) + " (1 to 256)");
    if (header_size < XM_HEADER_FIELDS + uint32_t(song_length) || !r.has(XM_FIXED_HEADER, header_size))
        return refuse(reason, "the module header size " + std::to_string(header_size) + " does not fit the file");
    if (restart >= song_length)
        return refuse(reason, "restart position " + std::to_string(restart) + " is past the song");
    if (channels < 1 || channels > XM_MAX_CHANNELS)
        return refuse(reason, std::to_string(channels) + " channels (1 to 32)");
    if (patterns > XM_MAX_PATTERNS)
        return refuse(reason, std::to_string(patterns) + " patterns (at most 256)");
    if (instruments > XM_MAX_INSTRUMENTS)
        return refuse(reason, std::to_string(instruments) + " instruments (at most 128)");
    if (speed < 1 || speed > XM_SPEED_MAX)
        return refuse(reason, "default speed " + std::to_string(speed) + " (1 to 31)");
    if (bpm < XM_BPM_MIN || bpm > XM_BPM_MAX)
        return refuse(reason, "default BPM " + std::to_string(bpm) + " (32 to 255)");

    size_t at = XM_FIXED_HEADER + header_size;
    for (int p = 0; p < patterns; ++p) {
        const std::string what = "pattern " + std::to_string(p);
        if (!r.has(at, XM_PATTERN_HEADER))
            return refuse(reason, what + " header runs past the end of the file");
        const uint32_t length = r.u32(at);
        const int packing = r.u8(at + 4);
        const int rows = r.u16(at + 5);
        const uint32_t packed = r.u16(at + 7);
        if (length < XM_PATTERN_HEADER || !r.has(at, length))
            return refuse(reason, what + " header size " + std::to_string(length) + " does not fit the file");
        if (packing != 0)
            return refuse(reason, what + " has packing type " + std::to_string(packing));
        if (rows < 1 || rows > XM_MAX_ROWS)
            return refuse(reason, what + " has " + std::to_string(rows) + " rows (1 to 256)");
        at += length;
        if (!r.has(at, packed))
            return refuse(reason, what + " data runs past the end of the file");
        if (!check_events(r, at, packed, rows, channels, instruments, p, reason))
            return false;
        at += packed;
    }

    for (int i = 0; i < instruments; ++i) {
        const std::string what = "instrument " + std::to_string(i + 1);
        if (!r.has(at, 4))
            return refuse(reason, what + " runs past the end of the file");
        const uint32_t length = r.u32(at);
        if (length < XM_INSTRUMENT_SHORT || !r.has(at, length))
            return refuse(reason, what + " header size " + std::to_string(length) + " does not fit the file");
        const int samples = r.u16(at + 27);
        if (samples == 0) {
            at += length;
            continue;
        }
        if (samples > XM_MAX_SAMPLES)
            return refuse(reason, what + " has " + std::to_string(samples) + " samples (at most 16)");
        if (length < XM_INSTRUMENT_FULL)
            return refuse(reason, what + " header of " + std::to_string(length) + " bytes is too short for its samples");
        const uint32_t sample_header = r.u32(at + 29);
        if (sample_header < XM_SAMPLE_HEADER)
            return refuse(reason, what + " sample header size " + std::to_string(sample_header) + " (at least 40)");
        for (int n = 0; n < 96; ++n)
            if (r.u8(at + 33 + size_t(n)) >= samples)
                return refuse(reason, what + " maps note " + std::to_string(n) + " to sample "
                                          + std::to_string(r.u8(at + 33 + size_t(n))) + " of " + std::to_string(samples));
        if (!check_envelope(r, at + 129, r.u8(at + 225), r.u8(at + 227), r.u8(at + 228), r.u8(at + 229), r.u8(at + 233),
                            what + " volume envelope", reason)
            || !check_envelope(r, at + 177, r.u8(at + 226), r.u8(at + 230), r.u8(at + 231), r.u8(at + 232),
                               r.u8(at + 234), what + " panning envelope", reason))
            return false;
        at += length;
        uint64_t data = 0;
        for (int s = 0; s < samples; ++s) {
            if (!r.has(at, sample_header))
                return refuse(reason, what + " sample " + std::to_string(s + 1) + " header runs past the end of the file");
            const uint32_t sample_length = r.u32(at);
            data += sample_length;
            at += sample_header;
        }
        if (data > r.size || !r.has(at, size_t(data)))
            return refuse(reason, what + " sample data runs past the end of the file");
        at += size_t(data);
    }
    return true;
}
