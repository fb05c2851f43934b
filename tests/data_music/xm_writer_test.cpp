// The XM writer, checked by loading its output with libxmp and comparing the song structure.
#include "xm_writer.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <memory>

namespace {

// Checks the XM writer from both sides: bytes it produces from a small song are read back, and
// songs with one bad field must give no bytes. small_module builds the song that the round-trip,
// header and refusal tests share, so changing a value there changes what those tests expect.
// Loaded owns a libxmp context for one byte buffer and frees it at scope end, and what its info
// points to lives no longer than that. The tuning test stands apart and works out the heard pitch
// from the period formula alone.
struct Loaded {
    xmp_context ctx = xmp_create_context();
    xmp_module_info info{};
    int rc = -1;
    explicit Loaded(const std::vector<uint8_t>& bytes)
    {
        rc = xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size()));
        // After a failed load info.mod stays null, so a test must assert rc == 0 before it reads
        // the module or calls event().
        if (rc == 0)
            xmp_get_module_info(ctx, &info);
    }
    ~Loaded()
    {
        // A module exists to release only after a successful load; the context is freed in both
        // cases, and last.
        if (rc == 0)
            xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    // libxmp keeps channels as separate tracks: the pattern's index gives a track number, and the
    // track holds the rows. Nothing is bounds-checked, so the arguments must lie inside the loaded
    // pattern.
    const xmp_event& event(int pattern, int row, int channel) const
    {
        const xmp_module* m = info.mod;
        return m->xxt[m->xxp[pattern]->index[channel]]->event[row];
    }
};

// Two instruments with one sample each (16-bit looped with envelopes, 8-bit one-shot), one
// without samples; a pattern with the events the show's tests need and an empty pattern.
XmModule small_module()
{
    XmModule m = xm_module("round trip", 4);
    m.tempo = 5;
    m.bpm = 140;
    int p0 = xm_add_pattern(m, 16);
    int p1 = xm_add_pattern(m, 3);
    // Three orders over two patterns: the repeat of p0 keeps order count and pattern count apart.
    // Valid restart positions are 0 to 2.
    m.orders = {uint8_t(p0), uint8_t(p1), uint8_t(p0)};
    m.restart = 1;
    xm_event(m, p0, 0, 0) = {XM_NOTE_C4, 1, xm_vol(40), 0, 0};
    xm_event(m, p0, 1, 0) = {XM_NOTE_C4 + 7, 2, 0, XM_FX_TONE_PORTA, 0x20};  // tone portamento
    xm_event(m, p0, 2, 0) = {0, 2, 0, 0, 0};                                 // instrument, no note
    xm_event(m, p0, 3, 1) = {XM_NOTE_C4 - 12, 2, 0, XM_FX_EXTENDED, 0xD3};   // note delay
    xm_event(m, p0, 4, 1) = {XM_NOTE_OFF, 0, 0, 0, 0};                       // key off
    // Lowest note and highest instrument number of this song.
    xm_event(m, p0, 5, 2) = {1, 3, xm_vol(64), XM_FX_SPEED_BPM, 0x7D};       // all five fields
    // Highest note, in the last row and last channel of the pattern.
    xm_event(m, p0, 15, 3) = {96, 1, 0, XM_FX_ARPEGGIO, 0x37};

    // The reference is used up before the next instrument is added, so it is never held across an
    // append.
    XmInstrument& a = xm_add_instrument(m, "looped");
    XmSample s;
    s.name = "saw";
    // Runs from -32000 to 31000 in steps of 1000, so both signs and large values pass through the
    // 16-bit path.
    for (int i = 0; i < 64; ++i)
        s.data.push_back(int16_t(i * 1000 - 32000));
    s.loop = XM_LOOP_FORWARD;
    s.loop_start = 16;
    // 16 + 48 = 64, the sample's length: the loop ends exactly at the end, and one frame more must
    // be refused.
    s.loop_length = 48;
    s.volume = 50;
    s.finetune = -20;
    s.relative_note = 12;
    s.panning = 100;
    a.samples.push_back(s);
    a.volume_envelope.points = {{0, 64}, {10, 32}, {40, 0}};
    // An index into the points, not a time: point 1 is {10, 32}.
    a.volume_envelope.sustain = 1;
    a.panning_envelope.points = {{0, 0}, {8, 64}};
    a.panning_envelope.loop_start = 0;
    a.panning_envelope.loop_end = 1;
    a.fadeout = 300;

    XmInstrument& b = xm_add_instrument(m, "bytes");
    XmSample t;
    t.name = "square";
    t.sixteen_bit = false;
    // The pattern is 100, 100, -128, -128. A step of -228 does not fit a signed byte, so the
    // deltas must wrap modulo 256 (-228 becomes 28) and still decode correctly.
    for (int i = 0; i < 20; ++i)
        t.data.push_back(int16_t(i % 4 < 2 ? 100 : -128));
    b.samples.push_back(t);

    xm_add_instrument(m, "empty");
    return m;
}

TEST(XmWriter, LibxmpLoadsTheSongStructure)
{
    XmModule m = small_module();
    std::string error;
    std::vector<uint8_t> bytes = xm_write(m, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    Loaded x(bytes);
    ASSERT_EQ(x.rc, 0);
    const xmp_module* mod = x.info.mod;
    EXPECT_STREQ(mod->name, "round trip");
    EXPECT_EQ(mod->len, 3);
    EXPECT_EQ(mod->rst, 1);
    EXPECT_EQ(mod->chn, 4);
    EXPECT_GE(mod->pat, 2);  // libxmp may add a blank pattern of its own
    EXPECT_EQ(mod->ins, 3);
    EXPECT_EQ(mod->smp, 2);
    EXPECT_EQ(mod->spd, 5);
    EXPECT_EQ(mod->bpm, 140);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mod->xxo[i], m.orders[size_t(i)]);
    EXPECT_EQ(mod->xxp[0]->rows, 16);
    EXPECT_EQ(mod->xxp[1]->rows, 3);

    // libxmp counts notes from C-0 = 13 (XM note + 12) and instruments from 1 as stored.
    struct Cell {
        int row, channel, note, ins, vol, fxt, fxp;
    };
    // Volumes come back one higher than set, 40 as 41, because libxmp keeps 0 for "no volume". The
    // last cell was never written and must read as blank.
    const Cell cells[] = {
        {0, 0, XM_NOTE_C4 + 12, 1, 41, 0, 0},
        {1, 0, XM_NOTE_C4 + 19, 2, 0, 0x03, 0x20},
        {2, 0, 0, 2, 0, 0, 0},
        {3, 1, XM_NOTE_C4, 2, 0, 0x0E, 0xD3},
        {4, 1, XMP_KEY_OFF, 0, 0, 0, 0},
        {5, 2, 13, 3, 65, 0x0F, 0x7D},
        {15, 3, 108, 1, 0, 0, 0x37},
        {6, 0, 0, 0, 0, 0, 0},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " channel " + std::to_string(c.channel));
        const xmp_event& e = x.event(0, c.row, c.channel);
        EXPECT_EQ(e.note, c.note);
        EXPECT_EQ(e.ins, c.ins);
        EXPECT_EQ(e.vol, c.vol);
        EXPECT_EQ(e.fxt, c.fxt);
        EXPECT_EQ(e.fxp, c.fxp);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(x.event(1, r, c).note, 0);

    const xmp_instrument& ia = mod->xxi[0];
    EXPECT_STREQ(ia.name, "looped");
    // Fatal on mismatch, since sub[0] is read next.
    ASSERT_EQ(ia.nsm, 1);
    EXPECT_EQ(ia.rls, 600);  // libxmp keeps the fadeout doubled
    EXPECT_EQ(ia.sub[0].vol, 50);
    EXPECT_EQ(ia.sub[0].xpo, 12);
    EXPECT_EQ(ia.sub[0].fin, -20);
    EXPECT_EQ(ia.sub[0].pan, 100);
    EXPECT_EQ(ia.aei.npt, 3);
    EXPECT_TRUE(ia.aei.flg & XMP_ENVELOPE_ON);
    EXPECT_TRUE(ia.aei.flg & XMP_ENVELOPE_SUS);
    EXPECT_EQ(ia.aei.sus, 1);
    // Envelope data is a flat list of x, y pairs, so entries 2 and 3 are point 1.
    EXPECT_EQ(ia.aei.data[2], 10);
    EXPECT_EQ(ia.aei.data[3], 32);
    EXPECT_EQ(ia.pei.npt, 2);
    EXPECT_TRUE(ia.pei.flg & XMP_ENVELOPE_LOOP);
    EXPECT_EQ(mod->xxi[1].nsm, 1);
    EXPECT_EQ(mod->xxi[2].nsm, 0);
    EXPECT_STREQ(mod->xxi[2].name, "empty");

    // Sample data comes back decoded from the deltas.
    const xmp_sample& sa = mod->xxs[ia.sub[0].sid];
    // Length counts frames, not bytes: 64 here is 128 bytes of 16-bit data.
    ASSERT_EQ(sa.len, 64);
    EXPECT_TRUE(sa.flg & XMP_SAMPLE_16BIT);
    EXPECT_TRUE(sa.flg & XMP_SAMPLE_LOOP);
    EXPECT_EQ(sa.lps, 16);
    // The loop end is exclusive: start 16 plus length 48.
    EXPECT_EQ(sa.lpe, 64);
    const int16_t* d16 = reinterpret_cast<const int16_t*>(sa.data);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(d16[i], m.instruments[0].samples[0].data[size_t(i)]) << i;
    const xmp_sample& sb = mod->xxs[mod->xxi[1].sub[0].sid];
    ASSERT_EQ(sb.len, 20);
    EXPECT_FALSE(sb.flg & XMP_SAMPLE_16BIT);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(int8_t(sb.data[i]), m.instruments[1].samples[0].data[size_t(i)]) << i;
}

// Looks at the raw bytes, which a tolerant loader could accept even if they were wrong. Two-byte
// fields are little-endian, low byte first.
TEST(XmWriter, HeaderBytes)
{
    std::vector<uint8_t> b = xm_write(small_module(), nullptr);
    ASSERT_GT(b.size(), 336u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(b[58] | b[59] << 8, 0x0104);
    // The size is counted from offset 60 itself, so the first pattern header starts at 60 + 276 =
    // 336.
    EXPECT_EQ(b[60] | b[61] << 8, 276);
    EXPECT_EQ(b[74] | b[75] << 8, 1);  // linear frequency table
    // The empty pattern: header only, packed size 0.
    size_t p1 = 336 + 9 + size_t(b[343] | b[344] << 8);
    // A pattern header is 9 bytes, with the row count at 5 and the packed size at 7. The second
    // header is found by skipping the first one and its packed data.
    EXPECT_EQ(b[p1 + 5] | b[p1 + 6] << 8, 3);
    EXPECT_EQ(b[p1 + 7] | b[p1 + 8] << 8, 0);
}

TEST(XmWriter, RefusesFieldsOutOfRange)
{
    struct Case {
        const char* what;
        void (*spoil)(XmModule&);
        const char* message;
    };
    // Most values sit just past a limit: restart 3 with three orders, loop 16 + 49 = 65 over 64
    // frames, sustain 3 with points 0 to 2. Resizing to 13 points also appends zero x values that
    // break the rising order, so the count must be reported first. Setting point 1's x to 0 only
    // equals point 0's, which shows that equal positions are refused too.
    const Case cases[] = {
        {"channels", [](XmModule& m) { m.channels = 33; }, "channels"},
        {"restart", [](XmModule& m) { m.restart = 3; }, "restart"},
        {"order", [](XmModule& m) { m.orders[0] = 7; }, "order"},
        {"note", [](XmModule& m) { m.patterns[0].events[0].note = 98; }, "note"},
        {"instrument", [](XmModule& m) { m.patterns[0].events[0].instrument = 4; }, "instrument"},
        {"rows", [](XmModule& m) { m.patterns[1].rows = 4; }, "event count"},
        {"loop", [](XmModule& m) { m.instruments[0].samples[0].loop_length = 49; }, "loop"},
        {"8-bit value", [](XmModule& m) { m.instruments[1].samples[0].data[0] = 200; }, "8-bit"},
        {"envelope size", [](XmModule& m) { m.instruments[0].volume_envelope.points.resize(13); },
         "12"},
        {"envelope order", [](XmModule& m) { m.instruments[0].volume_envelope.points[1][0] = 0; },
         "rise"},
        {"sustain", [](XmModule& m) { m.instruments[0].volume_envelope.sustain = 3; }, "index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh song for each case, so that only one field is wrong and the message can be tied
        // to it.
        XmModule m = small_module();
        c.spoil(m);
        std::string error;
        EXPECT_TRUE(xm_write(m, &error).empty());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A tuned sample sounds at the asked pitch through the linear table.
TEST(XmWriter, TuningPutsTheToneOnTheNote)
{
    struct Case {
        double rate, tone, c4;
    };
    const Case cases[] = {{8363, 261.6256, 261.6256},
                          {44100, 172.27, 261.6256},
                          {22050, 1000, 130.81},
                          {48000, 55, 261.6256}};
    for (const Case& c : cases) {
        XmSample s;
        xm_tune_sample(s, c.rate, c.tone, c.c4);
        // In the linear table a semitone is 64 period units and an octave 768, with 4608 giving
        // 8363 Hz. One finetune step is half a unit, about 0.78 cent, so a tolerance of 1 cent
        // leaves room for rounding. For the 44100 Hz case the sample must play at about 66970 Hz,
        // roughly three octaves above 8363.
        double period = 7680.0 - 64.0 * (XM_NOTE_C4 - 1 + s.relative_note) - s.finetune / 2.0;
        double play_rate = 8363.0 * std::pow(2.0, (4608.0 - period) / 768.0);
        double heard = c.tone * play_rate / c.rate;
        EXPECT_NEAR(1200.0 * std::log2(heard / c.c4), 0.0, 1.0) << c.rate << " " << c.tone;
    }
}

}  // namespace
