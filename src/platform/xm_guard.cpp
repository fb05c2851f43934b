// The XM guard. It reads a module the way libxmp 4.5's loader reads it (the same offsets, the
// same sizes, its seeks clamped to the end of the file as its memory reader clamps them; the
// layout of 1.04, and that of 1.02 and 1.03 with the instruments first and all sample data at
// the end) and predicts the loader's verdict:
// - refused by libxmp, with the loader's reason: counts past its limits, default speed 32 or
//   more or BPM outside 32-255 (unless the tracker is MED2XM), a module header size outside
//   21-276 or past the file, a pattern of more than 256 rows or whose header runs past the
//   file, a pattern holding fewer events than its rows and channels, more than 32 samples an
//   instrument, a sample header size above 256, an instrument's map and envelopes or a sample
//   header cut by the end of the file, a sample longer than 256 MiB, a 4-bit ADPCM sample cut
//   short;
// - unsafe: an order table shorter than the song (libxmp plays orders from
//   uninitialised memory), a song of 0 orders or 0 channels (nothing to play; libxmp 4.5 then
//   goes on to orders it has not timed and divides by their BPM of 0);
// - played: everything else. libxmp's load epilogue makes speed 0 into 6 and clamps the BPM to
//   20-255, turns off envelopes whose sustain or loop points lie past their points, stops
//   quietly at an instrument whose first 33 bytes the file does not hold, and plays truncated
//   samples as far as they go.
// What the loader accepts but the player would read outside its arrays on is rewritten in the
// caller's copy by xm_guard_make_safe.
#include "platform/xm_guard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

namespace {

constexpr char XM_MAGIC[] = "Extended Module: ";
constexpr size_t XM_MAGIC_SIZE = 17;
constexpr size_t XM_HEADER = 80;           // magic .. default BPM, read in one piece
constexpr uint32_t XM_HEADER_FIELDS = 20;  // header size .. default BPM
constexpr uint32_t XM_MAX_ORDER_TABLE = 256;
constexpr int XM_VERSION = 0x0104;                  // patterns, then instruments with samples
constexpr int XM_VERSION_9_BYTE_PATTERNS = 0x0103;  // from here on rows are a 16-bit count
// libxmp's own limits (its loader refuses a module past them).
constexpr int XM_MAX_SONG = 256;
constexpr int XM_MAX_CHANNELS = 64;
constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_INSTRUMENTS = 255;
constexpr int XM_MAX_SAMPLES = 32;  // per instrument
constexpr int XM_MAX_ROWS = 256;
constexpr int XM_ROWS_OF_ZERO = 256;  // a pattern of 0 rows has 256
constexpr int XM_MAX_RESTART = 255;
constexpr uint32_t XM_MAX_SAMPLE_HEADER = 256;
constexpr uint32_t XM_MAX_SAMPLE_LENGTH = 0x10000000;
constexpr int XM_SPEED_LIMIT = 32;  // refused from here on
constexpr int XM_BPM_MIN = 32;
constexpr int XM_BPM_MAX = 255;
constexpr char XM_MED2XM[] = "MED2XM";  // a tracker name that lifts the speed and BPM limits
constexpr uint32_t XM_PATTERN_HEADER = 9;
constexpr uint32_t XM_INSTRUMENT_HEADER = 33;  // up to the sample header size
constexpr uint32_t XM_INSTRUMENT_FULL = 241;   // up to the volume fadeout
constexpr uint32_t XM_INSTRUMENT_DATA = 208;   // sample map .. fadeout
constexpr size_t XM_SAMPLE_HEADER = 40;        // libxmp reads 40 bytes whatever the size field says
constexpr uint8_t XM_SAMPLE_16BIT = 0x10;
constexpr uint8_t XM_SAMPLE_ADPCM = 0xAD;  // the reserved byte of a 4-bit ADPCM sample
constexpr int XM_ENVELOPE_POINTS = 12;     // more, or none, and libxmp turns the envelope off
constexpr uint16_t XM_ENVELOPE_TOP = 64;
// Offsets in an instrument header.
constexpr size_t XM_INS_VOLUME_ENVELOPE = 129;
constexpr size_t XM_INS_PANNING_ENVELOPE = 177;
constexpr size_t XM_INS_VOLUME_POINTS = 225;
constexpr size_t XM_INS_PANNING_POINTS = 226;
constexpr size_t XM_INS_VOLUME_TYPE = 233;
constexpr size_t XM_INS_PANNING_TYPE = 234;
// Cells.
constexpr int XM_NOTE_LAST = 96;  // notes 1-96; 97 is key off
constexpr int XM_NOTE_OFF = 97;
constexpr uint8_t XM_FX_TONE_PORTA = 0x03;
constexpr uint8_t XM_FX_TONE_PORTA_VOLSLIDE = 0x05;
constexpr uint8_t XM_FX_VOLSLIDE = 0x0A;
constexpr uint8_t XM_FX_JUMP = 0x0B;
constexpr uint8_t XM_FX_BREAK = 0x0D;
constexpr uint8_t XM_FX_EXTENDED = 0x0E;
constexpr uint8_t XM_FX_KEY_OFF = 0x14;
constexpr uint8_t XM_FX_ENVELOPE_POSITION = 0x15;  // Lxx
constexpr uint8_t XM_EXTENDED_NOTE_DELAY = 0x0D;
constexpr uint8_t XM_VOL_TONE_PORTA = 0x0F;  // volume column Fx
// libxmp keeps a note only when note + 11 + the sample's relative note lies in 12-130.
constexpr int XM_KEY_SHIFT = 11;
constexpr int XM_KEY_LOW = 12;
constexpr int XM_KEY_HIGH = 130;

constexpr size_t NONE = SIZE_MAX;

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
    // A byte of a pattern's data: libxmp reads the data into a zeroed buffer, so what lies
    // past the end of the file reads 0.
    uint8_t data(size_t at) const { return at == NONE ? 0 : p[at]; }
};

// Where the five fields of one cell are in the file (NONE: absent, or past its end).
struct Cell {
    size_t at[5] = {NONE, NONE, NONE, NONE, NONE};  // note, instrument, volume, effect, parameter
};

// A pattern's packed data: where it is, how much of it the file holds, and where each row's
// events start in it (empty for a pattern without data). Cells are decoded a row at a time.
struct Pattern {
    int rows = 0;
    size_t data = 0, stored = 0, packed = 0;
    std::vector<uint32_t> row_start;
};

struct Instrument {
    bool playable = false;                   // has samples: libxmp's "valid instrument"
    size_t header = NONE;                    // offset of a full header (map and envelopes)
    int relative_min = 0, relative_max = 0;  // its samples' relative notes
};

struct Layout {
    int song_length = 0;
    int restart = 0;
    int channels = 0;
    uint8_t orders[XM_MAX_ORDER_TABLE] = {};
    bool ft2_quirks = false;
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;  // as declared; those past the file's end unplayable
    bool any_sample = false;
    int relative_min = 0, relative_max = 0;
};

XmGuardVerdict give(std::string* reason, XmGuardVerdict verdict, const std::string& text)
{
    if (reason)
        *reason = text;
    return verdict;
}

XmGuardVerdict refused(std::string* reason, const std::string& text)
{
    return give(reason, XM_GUARD_PLAYER_REFUSES, text);
}

// libxmp's memory reader: a seek before the start fails, one past the end stops at the end.
bool seek_to(int64_t to, size_t size, size_t* at)
{
    if (to < 0)
        return false;
    *at = size_t(std::min<int64_t>(to, int64_t(size)));
    return true;
}

// libxmp plays FastTracker 2's quirks (among them the Lxx lookup) for these tracker names.
bool has_ft2_quirks(const Reader& r, uint32_t header_size)
{
    char name[21] = {};
    std::memcpy(name, r.p + 38, 20);
    const bool named =
        std::strncmp(name, "FastTracker v2.00", 17) == 0 || std::strncmp(name, "OpenMPT ", 8) == 0;
    return named && header_size != 0x0113;
}

// Decodes `count` events of a pattern from byte `used` of its data, as libxmp 4.5 unpacks
// them; false when one runs past the data. `used` moves past them.
bool decode_events(const Reader& r, const Pattern& pattern, size_t& used, Cell* cells, size_t count)
{
    auto take = [&](size_t* at) {
        if (used >= pattern.packed)
            return false;
        *at = used < pattern.stored ? pattern.data + used : NONE;
        ++used;
        return true;
    };
    for (size_t e = 0; e < count; ++e) {
        Cell& c = cells[e];
        c = Cell{};
        size_t first;
        if (!take(&first))
            return false;
        const uint8_t b = r.data(first);
        if (b & 0x80) {
            for (int f = 0; f < 5; ++f)
                if ((b >> f) & 1 && !take(&c.at[f]))
                    return false;
        } else {
            c.at[0] = first;
            for (int f = 1; f < 5; ++f)
                if (!take(&c.at[f]))
                    return false;
        }
    }
    return true;
}

// Every one of a pattern's rows x channels events must lie within its data, or libxmp's
// loader refuses the module. Notes where each row starts.
bool read_events(const Reader& r, Pattern& pattern, int channels)
{
    std::vector<Cell> row(static_cast<size_t>(channels));
    size_t used = 0;
    pattern.row_start.resize(size_t(pattern.rows));
    for (int y = 0; y < pattern.rows; ++y) {
        pattern.row_start[size_t(y)] = uint32_t(used);
        if (!decode_events(r, pattern, used, row.data(), row.size()))
            return false;
    }
    return true;
}

// The cells of one row of a pattern that read_events accepted.
void row_cells(const Reader& r, const Pattern& pattern, int row, std::vector<Cell>& cells)
{
    size_t used = pattern.row_start[size_t(row)];
    decode_events(r, pattern, used, cells.data(), cells.size());
}

XmGuardVerdict walk(const Reader& r, Layout& lay, std::string* reason)
{
    if (!r.has(0, XM_HEADER))
        return refused(reason, "the file is too short for an XM header");
    if (std::memcmp(r.p, XM_MAGIC, XM_MAGIC_SIZE) != 0)
        return refused(reason, "no \"Extended Module: \" signature");
    const int version = r.u16(58);
    const uint32_t header_size = r.u32(60);
    const int song_length = r.u16(64);
    const int restart = r.u16(66);
    const int channels = r.u16(68);
    const int patterns = r.u16(70);
    const int instruments = r.u16(72);
    const int speed = r.u16(76);
    const int bpm = r.u16(78);
    if (song_length > XM_MAX_SONG)
        return refused(reason, "song length " + std::to_string(song_length) + " (at most 256)");
    if (patterns > XM_MAX_PATTERNS)
        return refused(reason, std::to_string(patterns) + " patterns (at most 256)");
    if (instruments > XM_MAX_INSTRUMENTS)
        return refused(reason, std::to_string(instruments) + " instruments (at most 255)");
    if (restart > XM_MAX_RESTART)
        return refused(reason, "restart position " + std::to_string(restart) + " (at most 255)");
    if (channels > XM_MAX_CHANNELS)
        return refused(reason, std::to_string(channels) + " channels (at most 64)");
    if (std::memcmp(r.p + 38, XM_MED2XM, sizeof XM_MED2XM - 1) != 0) {
        if (speed >= XM_SPEED_LIMIT)
            return refused(reason, "default speed " + std::to_string(speed) + " (at most 31)");
        if (bpm < XM_BPM_MIN || bpm > XM_BPM_MAX)
            return refused(reason, "default BPM " + std::to_string(bpm) + " (32 to 255)");
    }
    if (header_size < XM_HEADER_FIELDS || header_size > XM_HEADER_FIELDS + XM_MAX_ORDER_TABLE)
        return refused(reason,
                       "module header size " + std::to_string(header_size) + " (21 to 276)");
    if (header_size == XM_HEADER_FIELDS)
        return refused(reason, "an empty order table");
    if (!r.has(XM_HEADER, header_size - XM_HEADER_FIELDS))
        return refused(reason, "the order table runs past the end of the file");
    if (song_length == 0)
        return give(reason, XM_GUARD_UNSAFE, "song length 0 (nothing to play)");
    // libxmp times no order of a module without channels, and plays past the first with a
    // BPM of 0: its frame size divides by it.
    if (channels == 0)
        return give(reason, XM_GUARD_UNSAFE, "0 channels (nothing to play)");
    if (header_size - XM_HEADER_FIELDS < uint32_t(song_length))
        return give(reason, XM_GUARD_UNSAFE,
                    "an order table of " + std::to_string(header_size - XM_HEADER_FIELDS) +
                        " for a song of " + std::to_string(song_length) +
                        " (the rest would be played from uninitialised memory)");
    lay.song_length = song_length;
    lay.restart = restart < song_length ? restart : 0;  // libxmp's epilogue
    lay.channels = channels;
    std::memcpy(lay.orders, r.p + XM_HEADER, size_t(song_length));
    lay.ft2_quirks = has_ft2_quirks(r, header_size);

    // Before 1.04, the instruments come first and the sample data after the patterns.
    const bool old_layout = version < XM_VERSION;

    // The patterns: XM 1.02 has an 8-byte header with rows - 1 in a byte.
    auto read_patterns = [&](size_t& at) {
        const bool old_header = version < XM_VERSION_9_BYTE_PATTERNS;
        const uint32_t header_bytes = old_header ? XM_PATTERN_HEADER - 1 : XM_PATTERN_HEADER;
        for (int p = 0; p < patterns; ++p) {
            const std::string what = "pattern " + std::to_string(p);
            if (!r.has(at, header_bytes))
                return refused(reason, what + " header runs past the end of the file");
            const uint32_t length = r.u32(at);
            const int rows = old_header ? r.u8(at + 5) + 1 : r.u16(at + 5);
            const size_t packed = r.u16(at + header_bytes - 2);
            if (rows > XM_MAX_ROWS)
                return refused(reason,
                               what + " has " + std::to_string(rows) + " rows (at most 256)");
            // libxmp skips length - header bytes, in unsigned arithmetic.
            seek_to(int64_t(at) + header_bytes + int64_t(uint32_t(length - header_bytes)), r.size,
                    &at);
            Pattern pattern;
            pattern.rows = rows == 0 ? XM_ROWS_OF_ZERO : rows;
            if (packed > 0) {
                const size_t stored = std::min(packed, r.size - at);
                pattern.data = at, pattern.stored = stored, pattern.packed = packed;
                if (!read_events(r, pattern, channels))
                    return refused(reason, what + " holds fewer events than its " +
                                               std::to_string(pattern.rows) + " rows of " +
                                               std::to_string(channels) + " channels");
                at += stored;
            }
            lay.patterns.push_back(std::move(pattern));
        }

        return XM_GUARD_PLAYS;
    };

    // The instruments, their sample headers and (from XM 1.04 on) their sample data.
    auto read_instruments = [&](size_t& at) {
        lay.instruments.resize(size_t(instruments));
        for (int i = 0; i < instruments; ++i) {
            const std::string what = "instrument " + std::to_string(i + 1);
            const size_t start = at;
            if (!r.has(at, XM_INSTRUMENT_HEADER)) {
                at = r.size;  // libxmp stops here quietly, having read to the end: the rest have
                break;        // no samples (and a pattern after them finds the end)
            }
            const uint32_t size = r.u32(at);
            const int samples = r.u16(at + 27);
            const uint32_t sample_header = r.u32(at + 29);
            if (samples > XM_MAX_SAMPLES)
                return refused(reason,
                               what + " has " + std::to_string(samples) + " samples (at most 32)");
            if (samples > 0 && sample_header > XM_MAX_SAMPLE_HEADER)
                return refused(reason, what + " sample header size " +
                                           std::to_string(sample_header) + " (at most 256)");
            if (samples == 0) {
                if (!seek_to(int64_t(start) + int32_t(size), r.size, &at))
                    return refused(reason, what + " header size " + std::to_string(size) +
                                               " points before the start of the file");
                continue;
            }
            if (size < XM_INSTRUMENT_HEADER)
                return refused(reason, what + " header size " + std::to_string(size) +
                                           " is too short for its samples");
            if (size < XM_INSTRUMENT_FULL) {
                seek_to(int64_t(start) + int64_t(size), r.size, &at);  // no map, no envelopes
            } else {
                if (!r.has(start + XM_INSTRUMENT_HEADER, XM_INSTRUMENT_DATA))
                    return refused(reason, what + " header runs past the end of the file");
                lay.instruments[size_t(i)].header = start;
                if (!seek_to(int64_t(start) + XM_INSTRUMENT_FULL +
                                 int32_t(size - XM_INSTRUMENT_FULL),
                             r.size, &at))
                    return refused(reason, what + " header size " + std::to_string(size) +
                                               " points before the start of the file");
            }
            lay.instruments[size_t(i)].playable = true;
            const size_t headers = at;
            for (int s = 0; s < samples; ++s) {
                const std::string sample = what + " sample " + std::to_string(s + 1);
                const size_t h = headers + XM_SAMPLE_HEADER * size_t(s);
                if (!r.has(h, XM_SAMPLE_HEADER))
                    return refused(reason, sample + " header runs past the end of the file");
                if (r.u32(h) > XM_MAX_SAMPLE_LENGTH)
                    return refused(reason, sample + " length " + std::to_string(r.u32(h)) +
                                               " (at most 256 MiB)");
                const int relative = int8_t(r.u8(h + 16));
                Instrument& in = lay.instruments[size_t(i)];
                in.relative_min = s == 0 ? relative : std::min(in.relative_min, relative);
                in.relative_max = s == 0 ? relative : std::max(in.relative_max, relative);
                lay.relative_min = lay.any_sample ? std::min(lay.relative_min, relative) : relative;
                lay.relative_max = lay.any_sample ? std::max(lay.relative_max, relative) : relative;
                lay.any_sample = true;
            }
            // The sample data in turn: one past the end of the file plays what the file holds,
            // except a 4-bit ADPCM one, which fails the load. XM 1.02 and 1.03 keep all sample data
            // after the patterns, where a cut only shortens it.
            if (old_layout) {
                seek_to(int64_t(start) + int64_t(size) + int64_t(XM_SAMPLE_HEADER) * samples,
                        r.size, &at);
                continue;
            }
            size_t data = headers + XM_SAMPLE_HEADER * size_t(samples);
            uint64_t total = 0;
            for (int s = 0; s < samples; ++s) {
                const size_t h = headers + XM_SAMPLE_HEADER * size_t(s);
                const uint32_t length = r.u32(h);
                const bool sixteen = r.u8(h + 14) & XM_SAMPLE_16BIT;
                const bool adpcm = r.u8(h + 17) == XM_SAMPLE_ADPCM;
                total += adpcm ? 16 + (uint64_t(length) + 1) / 2 : length;
                const uint64_t units = sixteen ? length >> 1 : length;
                if (units == 0 || data >= r.size)
                    continue;
                const uint64_t bytes = sixteen ? units * 2 : units;
                if (adpcm) {
                    const uint64_t need = 16 + (bytes + 1) / 2;
                    if (need > r.size - data)
                        return refused(reason, what + " sample " + std::to_string(s + 1) +
                                                   " (4-bit ADPCM) runs past the end of the file");
                    data += size_t(need);
                } else {
                    data += size_t(std::min<uint64_t>(bytes, r.size - data));
                }
            }
            seek_to(int64_t(start) + int64_t(size) + int64_t(XM_SAMPLE_HEADER) * samples +
                        int64_t(total),
                    r.size, &at);
        }
        return XM_GUARD_PLAYS;
    };

    size_t at = 60 + size_t(header_size);
    XmGuardVerdict v = old_layout ? read_instruments(at) : read_patterns(at);
    if (v == XM_GUARD_PLAYS)
        v = old_layout ? read_patterns(at) : read_instruments(at);
    return v;
}

// What one cell does to its channel, as libxmp 4.5's FastTracker 2 reader takes it.
struct CellUse {
    bool sets_instrument = false;     // the channel has a playable instrument after it
    bool may_set_instrument = false;  // it may have one after it (a delayed cell)
    bool sets_key = false;            // the channel has a note after it
    bool may_set_key = false;         // it may have one after it
    bool envelope_position = false;
    bool tone_porta_effect = false;
    bool tone_porta_volume = false;
    uint8_t effect = 0, param = 0;
};

CellUse cell_use(const Reader& r, const Layout& lay, const Cell& c)
{
    CellUse u;
    const int note = r.data(c.at[0]);
    const int instrument = r.data(c.at[1]);
    const int volume = r.data(c.at[2]);
    u.effect = r.data(c.at[3]);
    u.param = r.data(c.at[4]);
    u.envelope_position = u.effect == XM_FX_ENVELOPE_POSITION;
    u.tone_porta_effect = u.effect == XM_FX_TONE_PORTA || u.effect == XM_FX_TONE_PORTA_VOLSLIDE;
    u.tone_porta_volume = volume >> 4 == XM_VOL_TONE_PORTA;
    const bool porta = u.tone_porta_effect || u.tone_porta_volume;
    // A delayed cell may never happen (a delay past the row's ticks): it counts for nothing.
    const bool delayed = u.effect == XM_FX_EXTENDED && u.param >> 4 == XM_EXTENDED_NOTE_DELAY;
    u.may_set_instrument = instrument >= 1 && size_t(instrument) <= lay.instruments.size() &&
                           lay.instruments[size_t(instrument - 1)].playable && !porta &&
                           note != XM_NOTE_OFF;
    u.sets_instrument = u.may_set_instrument && !delayed;
    const bool key_off_now = u.effect == XM_FX_KEY_OFF && u.param == 0;
    // The note is kept when it lies in range for the samples it may play: those of the cell's
    // instrument, or of any.
    int low = lay.relative_min, high = lay.relative_max;
    if (u.may_set_instrument)
        low = lay.instruments[size_t(instrument - 1)].relative_min,
        high = lay.instruments[size_t(instrument - 1)].relative_max;
    const bool in_range = !lay.any_sample || (note + XM_KEY_SHIFT + low >= XM_KEY_LOW &&
                                              note + XM_KEY_SHIFT + high <= XM_KEY_HIGH);
    u.may_set_key = note >= 1 && note <= XM_NOTE_LAST && !porta && !key_off_now;
    u.sets_key = u.may_set_key && !delayed && in_range;
    return u;
}

std::string hex2(int v)
{
    const char* digits = "0123456789ABCDEF";
    return std::string(1, digits[(v >> 4) & 15]) + digits[v & 15];
}

// What a channel may have had on entering a row of an order, over every way the song can run
// there (order after order, jumps, breaks, its loop): for each of the four states (instrument
// or not, note or not), the channels that may be in it. Once set, neither goes back: pattern
// loops and delays replay rows with no less than before.
enum { NOTHING, KEY_ONLY, INSTRUMENT_ONLY, BOTH, STATES };
struct Reach {
    uint64_t state[STATES] = {};
    bool seen = false;
};

}  // namespace

XmGuardVerdict xm_guard_verdict(const uint8_t* bytes, size_t size, std::string* reason)
{
    Layout lay;
    return walk(Reader{bytes, bytes ? size : 0}, lay, reason);
}

bool xm_guard_check(const uint8_t* bytes, size_t size, std::string* reason)
{
    return xm_guard_verdict(bytes, size, reason) == XM_GUARD_PLAYS;
}

std::vector<std::string> xm_guard_make_safe(uint8_t* bytes, size_t size)
{
    std::vector<std::string> changes;
    Layout lay;
    const Reader r{bytes, bytes ? size : 0};
    if (walk(r, lay, nullptr) != XM_GUARD_PLAYS)
        return changes;

    // Envelope values above 64.
    for (size_t i = 0; i < lay.instruments.size(); ++i) {
        const size_t h = lay.instruments[i].header;
        if (h == NONE)
            continue;
        const struct {
            size_t points, type, data;
            const char* name;
        } envelopes[] = {
            {XM_INS_VOLUME_POINTS, XM_INS_VOLUME_TYPE, XM_INS_VOLUME_ENVELOPE, "volume"},
            {XM_INS_PANNING_POINTS, XM_INS_PANNING_TYPE, XM_INS_PANNING_ENVELOPE, "panning"},
        };
        for (const auto& e : envelopes) {
            const int points = r.u8(h + e.points);
            if (!(r.u8(h + e.type) & 1) || points < 1 || points > XM_ENVELOPE_POINTS)
                continue;
            for (int p = 0; p < points; ++p) {
                const size_t y = h + e.data + 4 * size_t(p) + 2;
                const uint16_t v = r.u16(y);
                if (v <= XM_ENVELOPE_TOP)
                    continue;
                bytes[y] = uint8_t(XM_ENVELOPE_TOP);
                bytes[y + 1] = 0;
                changes.push_back("instrument " + std::to_string(i + 1) + " " + e.name +
                                  " envelope point " + std::to_string(p + 1) + ": value " +
                                  std::to_string(v) + " made 64");
            }
        }
    }

    const int channels = lay.channels;
    const int patterns = int(lay.patterns.size());
    auto rows_of = [&](int order) {
        const int p = lay.orders[order];
        return p < patterns ? lay.patterns[size_t(p)].rows : 0;  // others: no cells of ours
    };
    // The flow: a worklist over (order, row).
    std::vector<std::vector<Reach>> reach(size_t(lay.song_length));
    for (int o = 0; o < lay.song_length; ++o)
        reach[size_t(o)].resize(size_t(std::max(rows_of(o), 1)));
    const uint64_t all = channels == 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
    std::deque<std::pair<int, int>> work;
    auto enter = [&](int order, int row, const Reach& with) {
        if (order >= lay.song_length)
            order = lay.restart, row = 0;  // the song's end: it loops
        Reach& at = reach[size_t(order)][size_t(row)];
        bool grows = !at.seen;
        for (int k = 0; k < STATES; ++k) {
            grows = grows || (with.state[k] & ~at.state[k]);
            at.state[k] |= with.state[k];
        }
        at.seen = true;
        if (grows)
            work.emplace_back(order, row);
    };
    Reach start;
    start.state[NOTHING] = all;
    enter(0, 0, start);
    // The cells to change, by pattern, row and channel.
    std::vector<std::vector<uint8_t>> flagged(static_cast<size_t>(patterns));
    constexpr uint8_t FLAG_ENVELOPE = 1, FLAG_PORTA = 2;
    std::vector<Cell> cells(static_cast<size_t>(channels));
    while (!work.empty()) {
        const auto [order, row] = work.front();
        work.pop_front();
        Reach out = reach[size_t(order)][size_t(row)];
        const int p = lay.orders[order];
        int jump = -1, break_row = -1;
        if (p < patterns && !lay.patterns[size_t(p)].row_start.empty()) {
            const Pattern& pat = lay.patterns[size_t(p)];
            auto& flags = flagged[size_t(p)];
            flags.resize(size_t(pat.rows) * size_t(channels));
            row_cells(r, pat, row, cells);
            for (int c = 0; c < channels; ++c) {
                const size_t index = size_t(row) * size_t(channels) + size_t(c);
                const CellUse u = cell_use(r, lay, cells[size_t(c)]);
                const uint64_t bit = uint64_t(1) << c;
                // A channel in state `from` goes to `to`, surely or maybe.
                auto move = [&](int from, int to, bool surely) {
                    if (!(out.state[from] & bit))
                        return;
                    out.state[to] |= bit;
                    if (surely)
                        out.state[from] &= ~bit;
                };
                // The cell's instrument first, then its effects, then its note.
                if (u.may_set_instrument) {
                    move(NOTHING, INSTRUMENT_ONLY, u.sets_instrument);
                    move(KEY_ONLY, BOTH, u.sets_instrument);
                }
                if (u.envelope_position && lay.ft2_quirks &&
                    ((out.state[NOTHING] | out.state[KEY_ONLY]) & bit))
                    flags[index] |= FLAG_ENVELOPE;
                // libxmp looks at the note only with an instrument to play.
                if ((u.tone_porta_effect || u.tone_porta_volume) &&
                    (out.state[INSTRUMENT_ONLY] & bit))
                    flags[index] |= FLAG_PORTA;
                if (u.may_set_key) {
                    move(NOTHING, KEY_ONLY, u.sets_key);
                    move(INSTRUMENT_ONLY, BOTH, u.sets_key);
                }
                if (u.effect == XM_FX_JUMP)
                    jump = u.param;
                if (u.effect == XM_FX_BREAK)
                    break_row = (u.param >> 4) * 10 + (u.param & 15);
            }
        }
        // Every way on, whether or not the player takes it: the next row, a jump or a break
        // to the row it names (or to row 0, where that row is past the pattern).
        if (row + 1 < rows_of(order))
            enter(order, row + 1, out);
        else
            enter(order + 1, 0, out);
        if (jump >= 0 || break_row >= 0) {
            int to = jump >= 0 ? jump : order + 1;
            if (to >= lay.song_length)
                to = lay.restart;
            const int target_row = break_row >= 0 && break_row < rows_of(to) ? break_row : 0;
            enter(to, target_row, out);
            enter(to, 0, out);
        }
    }

    for (int p = 0; p < patterns; ++p) {
        const auto& flags = flagged[size_t(p)];
        for (size_t index = 0; index < flags.size(); ++index) {
            if (!flags[index])
                continue;
            row_cells(r, lay.patterns[size_t(p)], int(index / size_t(channels)), cells);
            const Cell& c = cells[index % size_t(channels)];
            const std::string where = "pattern " + std::to_string(p) + " row " +
                                      std::to_string(index / size_t(channels)) + " channel " +
                                      std::to_string(index % size_t(channels)) + ": ";
            const uint8_t effect = r.data(c.at[3]), param = r.data(c.at[4]);
            if (flags[index] & FLAG_ENVELOPE) {
                bytes[c.at[3]] = 0;
                if (c.at[4] != NONE)
                    bytes[c.at[4]] = 0;
                changes.push_back(where + "L" + hex2(param) +
                                  " before the channel's first instrument, removed");
            }
            if (flags[index] & FLAG_PORTA) {
                if (effect == XM_FX_TONE_PORTA) {
                    bytes[c.at[3]] = 0;
                    if (c.at[4] != NONE)
                        bytes[c.at[4]] = 0;
                    changes.push_back(where + "3" + hex2(param) +
                                      " before the channel's first note, removed");
                } else if (effect == XM_FX_TONE_PORTA_VOLSLIDE) {
                    bytes[c.at[3]] = XM_FX_VOLSLIDE;
                    changes.push_back(where + "5" + hex2(param) +
                                      " before the channel's first note, made A" + hex2(param));
                }
                const int volume = r.data(c.at[2]);
                if (volume >> 4 == XM_VOL_TONE_PORTA) {
                    bytes[c.at[2]] = 0;
                    changes.push_back(where + "volume column F" + hex2(volume).substr(1) +
                                      " before the channel's first note, removed");
                }
            }
        }
    }
    return changes;
}
