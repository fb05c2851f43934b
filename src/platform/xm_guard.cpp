// The XM check. It reads a module the way libxmp 4.5 reads it (the same offsets, the same
// sizes) and refuses only what libxmp would read or write outside memory on, divide by zero on,
// hang on, or what cannot be played at all: a file that is not a version 1.04 XM, counts past
// libxmp's own limits, default speed or tempo outside the range, envelope sustain or loop points
// past libxmp's envelope arrays, packed events cut off, structures past the end of the file.
// What libxmp plays safely passes: rows 0 (256 rows), unknown effects and F00 (ignored), notes
// past the keyboard (ignored), cells naming an instrument past the count or without samples
// (ignored, as the trackers do), sample maps naming missing samples (no sample), envelopes with
// too many points (off), short instrument headers (no envelopes, every note on sample 1), and a
// file that ends inside the last instrument's sample data (the samples play what it holds).
#include "platform/xm_guard.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char XM_MAGIC[] = "Extended Module: ";
constexpr size_t XM_MAGIC_SIZE = 17;
constexpr size_t XM_FIXED_HEADER = 60;     // magic, name, 0x1A, tracker name, version
constexpr uint32_t XM_HEADER_FIELDS = 20;  // header size .. default BPM
constexpr uint32_t XM_MAX_ORDER_TABLE = 256;
// libxmp's own limits (it refuses a module past them).
constexpr int XM_MAX_CHANNELS = 64;
constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_INSTRUMENTS = 255;
constexpr int XM_MAX_SAMPLES = 32;  // per instrument
constexpr int XM_MAX_ROWS = 256;
constexpr int XM_ROWS_OF_ZERO = 256;  // a pattern of 0 rows has 256
constexpr int XM_MAX_RESTART = 255;
constexpr uint32_t XM_MAX_SAMPLE_HEADER = 256;
constexpr int XM_SPEED_MAX = 31;
constexpr int XM_BPM_MIN = 32;  // below 20 libxmp's mixing buffer overflows
constexpr int XM_BPM_MAX = 255;
// libxmp keeps 32 points per envelope and reads the point a sustain or loop index names.
constexpr int XM_ENVELOPE_SLOTS = 32;
constexpr int XM_ENVELOPE_POINTS = 12;  // more, or none, and libxmp turns the envelope off
constexpr uint32_t XM_PATTERN_HEADER = 9;
constexpr uint32_t XM_INSTRUMENT_SHORT = 29;         // up to the number of samples
constexpr uint32_t XM_INSTRUMENT_WITH_SAMPLES = 33;  // up to the sample header size
constexpr uint32_t XM_INSTRUMENT_FULL = 241;         // up to the volume fadeout
constexpr uint32_t XM_SAMPLE_HEADER = 40;  // libxmp reads 40 bytes whatever the size field says
constexpr uint8_t XM_SAMPLE_ADPCM = 0xAD;  // the reserved byte of a 4-bit ADPCM sample

// A bounded little-endian reader over the module: every read says whether it fit.
struct Reader {
    const uint8_t* p;
    size_t size;
    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint8_t u8(size_t at) const { return p[at]; }
    uint16_t u16(size_t at) const { return uint16_t(p[at] | p[at + 1] << 8); }
    uint32_t u32(size_t at) const
    {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
               uint32_t(p[at + 3]) << 24;
    }
};

bool refuse(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

// One envelope of an instrument header: while libxmp plays it (on, 1 to 12 points), the
// sustain and loop points it uses must lie within its 32 slots.
bool check_envelope(int count, int sustain, int loop_start, int loop_end, int type,
                    const std::string& what, std::string* reason)
{
    if (!(type & 1) || count < 1 || count > XM_ENVELOPE_POINTS)
        return true;  // off: the player never looks at its points
    if ((type & 2) && sustain >= XM_ENVELOPE_SLOTS)
        return refuse(reason,
                      what + " sustain point " + std::to_string(sustain) + " is past its 32 slots");
    if ((type & 4) && (loop_start >= XM_ENVELOPE_SLOTS || loop_end >= XM_ENVELOPE_SLOTS))
        return refuse(reason, what + " loop " + std::to_string(loop_start) + ".." +
                                  std::to_string(loop_end) + " is past its 32 slots");
    return true;
}

// The packed events of one pattern: no event may claim bytes past the pattern's data.
bool check_events(const Reader& r, size_t at, size_t packed, int rows, int channels, int pattern,
                  std::string* reason)
{
    const std::string where = "pattern " + std::to_string(pattern);
    const size_t end = at + packed;
    const size_t events = size_t(rows) * size_t(channels);
    for (size_t e = 0; e < events && at < end; ++e) {
        const uint8_t first = r.u8(at);
        size_t length = 5;
        if (first & 0x80) {
            length = 1;
            for (int f = 0; f < 5; ++f)
                length += (first >> f) & 1;
        }
        if (end - at < length)
            return refuse(reason, where + " has an event cut off by the end of its data");
        at += length;
    }
    return true;
}

}  // namespace

bool xm_guard_check(const uint8_t* bytes, size_t size, std::string* reason)
{
    const Reader r{bytes, bytes ? size : 0};
    if (!r.has(0, XM_FIXED_HEADER + XM_HEADER_FIELDS))
        return refuse(reason, "the file is too short for an XM header");
    if (std::memcmp(bytes, XM_MAGIC, XM_MAGIC_SIZE) != 0)
        return refuse(reason, "no \"Extended Module: \" signature");
    const int version = r.u16(58);
    if (version != 0x0104)
        return refuse(reason, "unsupported XM version " + std::to_string(version >> 8) + "." +
                                  std::to_string(version & 255));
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
    // An order table shorter than the song leaves libxmp's orders past it uninitialised.
    if (header_size < XM_HEADER_FIELDS + uint32_t(song_length) ||
        header_size > XM_HEADER_FIELDS + XM_MAX_ORDER_TABLE || !r.has(XM_FIXED_HEADER, header_size))
        return refuse(reason, "the module header size " + std::to_string(header_size) +
                                  " does not fit the file");
    if (restart > XM_MAX_RESTART)
        return refuse(reason, "restart position " + std::to_string(restart) + " (at most 255)");
    if (channels < 1 || channels > XM_MAX_CHANNELS)
        return refuse(reason, std::to_string(channels) + " channels (1 to 64)");
    if (patterns > XM_MAX_PATTERNS)
        return refuse(reason, std::to_string(patterns) + " patterns (at most 256)");
    if (instruments > XM_MAX_INSTRUMENTS)
        return refuse(reason, std::to_string(instruments) + " instruments (at most 255)");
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
        const int rows = r.u16(at + 5);
        const uint32_t packed = r.u16(at + 7);
        if (length < XM_PATTERN_HEADER || !r.has(at, length))
            return refuse(reason, what + " header size " + std::to_string(length) +
                                      " does not fit the file");
        if (rows > XM_MAX_ROWS)
            return refuse(reason, what + " has " + std::to_string(rows) + " rows (at most 256)");
        at += length;
        if (!r.has(at, packed))
            return refuse(reason, what + " data runs past the end of the file");
        if (!check_events(r, at, packed, rows == 0 ? XM_ROWS_OF_ZERO : rows, channels, p, reason))
            return false;
        at += packed;
    }

    for (int i = 0; i < instruments; ++i) {
        const std::string what = "instrument " + std::to_string(i + 1);
        if (!r.has(at, 4))
            return refuse(reason, what + " runs past the end of the file");
        const uint32_t length = r.u32(at);
        if (length < XM_INSTRUMENT_SHORT || !r.has(at, length))
            return refuse(reason, what + " header size " + std::to_string(length) +
                                      " does not fit the file");
        const int samples = r.u16(at + 27);
        if (samples == 0) {
            at += length;
            continue;
        }
        if (samples > XM_MAX_SAMPLES)
            return refuse(reason,
                          what + " has " + std::to_string(samples) + " samples (at most 32)");
        if (length < XM_INSTRUMENT_WITH_SAMPLES)
            return refuse(reason, what + " header of " + std::to_string(length) +
                                      " bytes is too short for its samples");
        const uint32_t sample_header = r.u32(at + 29);
        if (sample_header > XM_MAX_SAMPLE_HEADER)
            return refuse(reason, what + " sample header size " + std::to_string(sample_header) +
                                      " (at most 256)");
        if (length >= XM_INSTRUMENT_FULL &&
            (!check_envelope(r.u8(at + 225), r.u8(at + 227), r.u8(at + 228), r.u8(at + 229),
                             r.u8(at + 233), what + " volume envelope", reason) ||
             !check_envelope(r.u8(at + 226), r.u8(at + 230), r.u8(at + 231), r.u8(at + 232),
                             r.u8(at + 234), what + " panning envelope", reason)))
            return false;
        at += length;
        const size_t headers_at = at;
        for (int s = 0; s < samples; ++s) {
            if (!r.has(at, XM_SAMPLE_HEADER))
                return refuse(reason, what + " sample " + std::to_string(s + 1) +
                                          " header runs past the end of the file");
            at += XM_SAMPLE_HEADER;
        }
        // The data of each sample in turn. The file may end inside the last instrument's data:
        // libxmp then plays what the file holds and silence after it. A 4-bit ADPCM sample cut
        // short fails libxmp's load, and a cut before the last instrument loses instruments.
        const bool last = i == instruments - 1;
        for (int s = 0; s < samples; ++s) {
            const size_t header = headers_at + XM_SAMPLE_HEADER * size_t(s);
            const uint32_t sample_length = r.u32(header);
            const bool adpcm = r.u8(header + 17) == XM_SAMPLE_ADPCM;
            const uint64_t data = adpcm ? 16 + (uint64_t(sample_length) + 1) / 2 : sample_length;
            const uint64_t left = r.size - at;
            if (data > left && (!last || (adpcm && left > 0)))
                return refuse(reason, what + " sample " + std::to_string(s + 1) +
                                          " data runs past the end of the file");
            at += size_t(std::min(data, left));
        }
    }
    return true;
}
