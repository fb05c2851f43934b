// XM writer: everything little-endian, laid out as FastTracker 2 writes version 0x0104.
#include "xm_writer.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct Out {
    std::vector<uint8_t> b;
    // Keeps the low 8 bits of the value, so callers can pass negative numbers already converted to
    // unsigned.
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // A fixed-size text field, padded with zeros and cut to its size.
    void text(const std::string& s, size_t size)
    {
        // A text that fills the field gets no terminating zero: size 4 stores "abcdef" as "abcd"
        // and "ab" as "ab" and two zeros.
        for (size_t i = 0; i < size; ++i)
            u8(i < s.size() ? uint8_t(s[i]) : 0);
    }
    // Overwrites two bytes that already exist, for a size known only after its data; it does not
    // grow the buffer.
    void put16(size_t at, unsigned v)
    {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
};

// Returns false so that a check can report and leave in one statement. A null error pointer drops
// the message.
bool fail(std::string* error, const std::string& msg)
{
    if (error)
        *error = msg;
    return false;
}

bool check_envelope(const XmEnvelope& e, const std::string& what, std::string* error)
{
    if (e.points.size() > size_t(XM_MAX_ENVELOPE_POINTS))
        return fail(error, what + ": more than 12 envelope points");
    int n = int(e.points.size());
    for (int i = 0; i < n; ++i) {
        if (e.points[i][1] > 64)
            return fail(error, what + ": envelope value above 64");
        // Ticks must strictly rise; two points on the same tick are refused.
        if (i > 0 && e.points[i][0] <= e.points[i - 1][0])
            return fail(error, what + ": envelope ticks must rise");
    }
    // Negative indices mean unused and pass. With no points n is 0, so any index from 0 up is
    // refused.
    if (e.sustain >= n || e.loop_start >= n || e.loop_end >= n)
        return fail(error, what + ": envelope point index outside the points");
    // A loop needs both ends or neither. A start equal to its end is allowed.
    if ((e.loop_start >= 0) != (e.loop_end >= 0) || e.loop_end < e.loop_start)
        return fail(error, what + ": envelope loop needs a start before its end");
    return true;
}

// Runs before any byte is written and stops at the first problem. The writing functions below rely
// on it: they index events and narrow values to 8 or 16 bits without checks of their own.
bool check(const XmModule& m, std::string* error)
{
    if (m.channels < 1 || m.channels > XM_MAX_CHANNELS)
        return fail(error, "channels must be 1..32");
    if (m.orders.empty() || m.orders.size() > 256)
        return fail(error, "song length must be 1..256");
    if (m.restart < 0 || m.restart >= int(m.orders.size()))
        return fail(error, "restart position outside the order table");
    if (m.patterns.empty() || m.patterns.size() > size_t(XM_MAX_PATTERNS))
        return fail(error, "patterns must be 1..256");
    if (m.instruments.size() > size_t(XM_MAX_INSTRUMENTS))
        return fail(error, "more than 128 instruments");
    if (m.tempo < 1 || m.tempo > 31 || m.bpm < 32 || m.bpm > 255)
        return fail(error, "tempo must be 1..31 and BPM 32..255");
    for (uint8_t o : m.orders)
        if (o >= m.patterns.size())
            return fail(error, "order table names a missing pattern");
    for (size_t p = 0; p < m.patterns.size(); ++p) {
        const XmPattern& pat = m.patterns[p];
        if (pat.rows < 1 || pat.rows > XM_MAX_ROWS)
            return fail(error, "pattern " + std::to_string(p) + ": rows must be 1..256");
        if (pat.events.size() != size_t(pat.rows) * size_t(m.channels))
            return fail(error,
                        "pattern " + std::to_string(p) + ": event count is not rows x channels");
        for (const XmEvent& e : pat.events) {
            if (e.note > XM_NOTE_OFF)
                return fail(error, "pattern " + std::to_string(p) + ": note above 97");
            // Instrument numbers in events count from 1, with 0 for none, so a module of 3
            // instruments accepts 0 to 3.
            if (e.instrument > m.instruments.size())
                return fail(error,
                            "pattern " + std::to_string(p) + ": event names a missing instrument");
        }
    }
    for (const XmInstrument& ins : m.instruments) {
        std::string what = "instrument \"" + ins.name + "\"";
        if (ins.samples.size() > 16)
            return fail(error, what + ": more than 16 samples");
        // The note map is ignored for an instrument without samples, because instrument() does not
        // write it then.
        for (uint8_t s : ins.note_sample)
            if (!ins.samples.empty() && s >= ins.samples.size())
                return fail(error, what + ": note map names a missing sample");
        if (!check_envelope(ins.volume_envelope, what, error) ||
            !check_envelope(ins.panning_envelope, what, error))
            return false;
        for (const XmSample& s : ins.samples) {
            if (s.volume > 64)
                return fail(error, what + ": sample volume above 64");
            // The sum is made in 64 bits so that it cannot wrap. Positions count samples, not
            // bytes: in 100 samples a loop from 60 may have length 40 but not 41.
            if (s.loop != XM_LOOP_NONE &&
                (s.loop_length == 0 || uint64_t(s.loop_start) + s.loop_length > s.data.size()))
                return fail(error, what + ": sample loop outside the sample");
            if (!s.sixteen_bit)
                for (int16_t v : s.data)
                    if (v < -128 || v > 127)
                        return fail(error, what + ": 8-bit sample value out of range");
        }
    }
    return true;
}

void pattern(Out& o, const XmPattern& p, int channels)
{
    // The header length covers itself: 4 + 1 + 2 + 2 = 9 bytes. The last two are the packed size,
    // written as 0 and filled in at the end.
    o.u32(9);
    o.u8(0);
    o.u16(unsigned(p.rows));
    size_t size_at = o.b.size();
    o.u16(0);
    size_t start = o.b.size();
    // A pattern without a single nonzero field gets no cell data at all and keeps a packed size of
    // 0.
    bool any = false;
    for (const XmEvent& e : p.events)
        if (e.note || e.instrument || e.volume || e.effect || e.param)
            any = true;
    if (any) {
        for (int r = 0; r < p.rows; ++r)
            for (int c = 0; c < channels; ++c) {
                const XmEvent& e = p.events[size_t(r) * size_t(channels) + size_t(c)];
                const uint8_t f[5] = {e.note, e.instrument, e.volume, e.effect, e.param};
                // Bit i says that field i follows. Note 49 with volume 0x40 gives mask 5 and the
                // bytes 0x85, 49, 0x40; an empty cell is the single byte 0x80.
                unsigned mask = 0;
                for (int i = 0; i < 5; ++i)
                    if (f[i])
                        mask |= 1u << i;
                // A reader can tell the forms apart because a plain cell begins with its note, at
                // most 97, which leaves the high bit clear.
                if (mask == 0x1F) {  // all five present: the plain form is shorter
                    for (uint8_t v : f)
                        o.u8(v);
                    continue;
                }
                o.u8(0x80 | mask);
                for (int i = 0; i < 5; ++i)
                    if (f[i])
                        o.u8(f[i]);
            }
    }
    // Counts only the bytes after the header. The largest case, 256 rows of 32 channels at 5
    // bytes, is 40960 and fits the field.
    o.put16(size_at, unsigned(o.b.size() - start));
}

void envelope_points(Out& o, const XmEnvelope& e)
{
    // All 12 slots are written, unused ones as zeros, because the fields after the table sit at
    // fixed offsets.
    for (int i = 0; i < XM_MAX_ENVELOPE_POINTS; ++i) {
        bool have = i < int(e.points.size());
        o.u16(have ? e.points[i][0] : 0);
        o.u16(have ? e.points[i][1] : 0);
    }
}

unsigned envelope_type(const XmEnvelope& e)
{
    if (e.points.empty())
        return 0;
    // Bit 0 turns the envelope on, bit 1 the sustain point, bit 2 the loop: points with a sustain
    // but no loop give 3.
    return 1u | (e.sustain >= 0 ? 2u : 0u) | (e.loop_start >= 0 ? 4u : 0u);
}

void instrument(Out& o, const XmInstrument& ins)
{
    if (ins.samples.empty()) {
        // Up to the sample header size: some loaders read that field whatever the count says.
        o.u32(33);
        o.text(ins.name, 22);
        o.u8(0);
        o.u16(0);
        o.u32(40);
        return;
    }
    // The full header length, counting this field and the 22 zero bytes that end it. Any field
    // added or removed below must keep the total at 263, or readers look for the sample headers in
    // the wrong place.
    o.u32(263);
    o.text(ins.name, 22);
    o.u8(0);
    o.u16(unsigned(ins.samples.size()));
    o.u32(40);
    for (uint8_t s : ins.note_sample)
        o.u8(s);
    envelope_points(o, ins.volume_envelope);
    envelope_points(o, ins.panning_envelope);
    o.u8(unsigned(ins.volume_envelope.points.size()));
    o.u8(unsigned(ins.panning_envelope.points.size()));
    for (const XmEnvelope* e : {&ins.volume_envelope, &ins.panning_envelope}) {
        // An unused index of -1 is stored as 0; the type bits written further down tell that apart
        // from a real point 0.
        o.u8(unsigned(e->sustain < 0 ? 0 : e->sustain));
        o.u8(unsigned(e->loop_start < 0 ? 0 : e->loop_start));
        o.u8(unsigned(e->loop_end < 0 ? 0 : e->loop_end));
    }
    o.u8(envelope_type(ins.volume_envelope));
    o.u8(envelope_type(ins.panning_envelope));
    o.u8(ins.vibrato_type);
    o.u8(ins.vibrato_sweep);
    o.u8(ins.vibrato_depth);
    o.u8(ins.vibrato_rate);
    o.u16(ins.fadeout);
    for (int i = 0; i < 22; ++i)
        o.u8(0);

    // All sample headers, 40 bytes each, come before the first sample's data, hence two loops over
    // the same list.
    for (const XmSample& s : ins.samples) {
        // Lengths and loop points are stored in bytes: 100 samples of 16 bits with a loop from 60
        // give 200 and 120.
        uint32_t unit = s.sixteen_bit ? 2 : 1;
        o.u32(uint32_t(s.data.size()) * unit);
        o.u32(s.loop == XM_LOOP_NONE ? 0 : s.loop_start * unit);
        o.u32(s.loop == XM_LOOP_NONE ? 0 : s.loop_length * unit);
        o.u8(s.volume);
        o.u8(uint8_t(s.finetune));
        o.u8(unsigned(s.loop) | (s.sixteen_bit ? 0x10u : 0u));
        o.u8(s.panning);
        o.u8(uint8_t(s.relative_note));
        o.u8(0);
        o.text(s.name, 22);
    }
    for (const XmSample& s : ins.samples) {
        // Samples are stored as differences, restarting from 0 for each sample: 100, 120, 90
        // becomes 100, 20, -30. A difference too large for the width wraps, and adding it back in
        // the same width restores the value.
        int prev = 0;
        for (int16_t v : s.data) {
            int d = int(v) - prev;
            prev = v;
            if (s.sixteen_bit)
                o.u16(unsigned(uint16_t(int16_t(d))));
            else
                o.u8(unsigned(uint8_t(int8_t(d))));
        }
    }
}

}  // namespace

XmModule xm_module(const std::string& name, int channels)
{
    XmModule m;
    m.name = name;
    m.channels = channels;
    return m;
}

int xm_add_pattern(XmModule& m, int rows)
{
    XmPattern p;
    p.rows = rows;
    // The table is sized by the channel count at this moment, row after row. Changing m.channels
    // afterwards makes check() refuse the pattern.
    p.events.assign(size_t(rows) * size_t(m.channels), XmEvent{});
    m.patterns.push_back(std::move(p));
    return int(m.patterns.size()) - 1;
}

XmEvent& xm_event(XmModule& m, int pattern, int row, int channel)
{
    // The bounds are asserted only, so with NDEBUG defined the caller alone is responsible for
    // them.
    assert(pattern >= 0 && pattern < int(m.patterns.size()));
    XmPattern& p = m.patterns[size_t(pattern)];
    assert(row >= 0 && row < p.rows && channel >= 0 && channel < m.channels);
    return p.events[size_t(row) * size_t(m.channels) + size_t(channel)];
}

XmInstrument& xm_add_instrument(XmModule& m, const std::string& name)
{
    XmInstrument ins;
    ins.name = name;
    // Events refer to instruments from 1, so the first one added is number 1.
    m.instruments.push_back(std::move(ins));
    return m.instruments.back();
}

void xm_tune_sample(XmSample& s, double rate, double tone_hz, double c4_hz)
{
    // At relative note r and finetune f (1/128 semitone), C-4 plays at 8363 * 2^((r + f/128)/12)
    // samples per second; the tone then sounds at tone_hz * that / rate.
    double semis = 12.0 * std::log2(c4_hz * rate / (tone_hz * 8363.0));
    // Whole semitones first, then the rest in 128ths, which rounding keeps within 64 either way. A
    // rate of 44100 with tone_hz equal to c4_hz gives about 28.78 semitones: relative note 29,
    // finetune -28. Rate and both frequencies must be positive for the logarithm.
    long rel = std::lround(semis);
    long fine = std::lround((semis - double(rel)) * 128.0);
    if (fine > 127)
        fine = 127;
    if (rel < -96)
        rel = -96;
    if (rel > 95)
        rel = 95;
    s.relative_note = int8_t(rel);
    s.finetune = int8_t(fine);
}

XmSample xm_sample_from_floats(const std::string& name, const std::vector<float>& wave, double rate,
                               double tone_hz, double c4_hz)
{
    XmSample s;
    s.name = name;
    s.data.reserve(wave.size());
    for (float v : wave) {
        // Clamping first keeps the product within int16_t. 1.0 becomes 32767, -1.0 becomes -32767
        // and 0.5 becomes 16384.
        float c = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
        s.data.push_back(int16_t(std::lround(double(c) * 32767.0)));
    }
    xm_tune_sample(s, rate, tone_hz, c4_hz);
    return s;
}

std::vector<uint8_t> xm_write(const XmModule& m, std::string* error)
{
    if (!check(m, error))
        return {};
    Out o;
    o.text("Extended Module: ", 17);
    o.text(m.name, 20);
    o.u8(0x1A);
    o.text(m.tracker, 20);
    o.u16(0x0104);
    // The header size counts from this field on: 4 bytes, eight 16-bit fields and the 256-entry
    // order table make 276.
    o.u32(276);
    o.u16(unsigned(m.orders.size()));
    o.u16(unsigned(m.restart));
    o.u16(unsigned(m.channels));
    o.u16(unsigned(m.patterns.size()));
    o.u16(unsigned(m.instruments.size()));
    o.u16(m.linear ? 1 : 0);
    o.u16(unsigned(m.tempo));
    o.u16(unsigned(m.bpm));
    // The table has a fixed size, so entries past the song length are filled with 0.
    for (int i = 0; i < 256; ++i)
        o.u8(i < int(m.orders.size()) ? m.orders[size_t(i)] : 0);
    for (const XmPattern& p : m.patterns)
        pattern(o, p, m.channels);
    for (const XmInstrument& ins : m.instruments)
        instrument(o, ins);
    return o.b;
}

bool xm_write_file(const XmModule& m, const std::string& path, std::string* error)
{
    std::vector<uint8_t> bytes = xm_write(m, error);
    // A module that passes the checks yields at least its header, so empty means refused, and
    // xm_write has already set the error.
    if (bytes.empty())
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return fail(error, "cannot open " + path + " for writing");
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the condition so that the file is closed even when the write fell
    // short.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        return fail(error, "cannot write " + path);
    return true;
}
