// The XM guard against libxmp 4.5 itself: each verdict, with its reason, is checked on the real
// library (what the guard says libxmp refuses, libxmp refuses; what it passes, libxmp loads and
// plays); the cells libxmp would read outside its arrays on are rewritten, and only those; the
// real modules of Debian's packages all play.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <filesystem>

#include "xm_cases.h"

namespace {

// Two channels, one pattern of two rows, one instrument of one 8-bit sample with a volume
// envelope of two points.
std::vector<uint8_t> small_module()
{
    XmModule m = xm_module("guard", 2);
    const int p = xm_add_pattern(m, 2);
    // This cell leaves the volume column empty, so it packs into five bytes from EVENTS on: the
    // mask, note, instrument, effect and parameter. The damage table changes those bytes by
    // offset, so filling the volume column here would shift its effect and parameter patches by
    // one byte.
    xm_event(m, p, 0, 0) = {XM_NOTE_C4, 1, 0, XM_FX_SET_VOLUME, 0x40};
    m.orders = {uint8_t(p)};
    XmInstrument& ins = xm_add_instrument(m, "square");
    XmSample s;
    s.name = "square";
    s.sixteen_bit = false;
    s.data = {40, 40, -40, -40};
    ins.samples.push_back(s);
    ins.volume_envelope.points = {{0, 64}, {10, 0}};
    std::string error;
    std::vector<uint8_t> bytes = xm_write(m, &error);
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so does
    // not compile in a function that returns a vector. After a failed write the callers still get
    // the empty vector.
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// Offsets in small_module().
constexpr size_t PATTERN = 60 + 276;
// The pattern header takes 9 bytes: its size (4), the packing type (1), the rows (2) and the
// packed data size (2). The first event therefore lies at 336 + 9 = 345.
constexpr size_t EVENTS = PATTERN + 9;
// The instrument header follows the packed events directly, so its offset comes from the packed
// size in the pattern header, low byte first. A packed size of 8 gives 345 + 8 = 353. It must be
// worked out again once events are inserted.
size_t instrument_at(const std::vector<uint8_t>& b)
{
    return EVENTS + size_t(b[PATTERN + 7] | b[PATTERN + 8] << 8);
}

// Stores the low 16 bits of v, low byte first as XM keeps its numbers: 256 becomes the bytes 0 and
// 1. The vector does not grow, so at + 1 must already lie inside it.
void put16(std::vector<uint8_t>& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Turns the guard's yes or no into one string, empty for a pass and otherwise the reason, so that
// a failed EXPECT_EQ against "" prints why the module was turned down.
std::string check(const std::vector<uint8_t>& b)
{
    std::string reason;
    return xm_guard_check(b.data(), b.size(), &reason) ? "" : reason;
}

// What libxmp 4.5 does with the bytes as they stand: 0 when it loads them and plays 200 frames.
int libxmp_load_and_play(const std::vector<uint8_t>& b)
{
    // Each call has a context of its own, so nothing one damaged module leaves in the player can
    // affect the next. A nonzero result comes from the loader or from starting the player; a frame
    // call that returns nonzero only ends the loop.
    xmp_context ctx = xmp_create_context();
    int r = xmp_load_module_from_memory(ctx, const_cast<uint8_t*>(b.data()), long(b.size()));
    if (r == 0) {
        r = xmp_start_player(ctx, 8000, XMP_FORMAT_MONO);
        for (int i = 0; r == 0 && i < 200 && xmp_play_frame(ctx) == 0; ++i) {
        }
        // The player ends before its module is released, and both happen only after a successful
        // load. The context is freed either way, which matters because the prefix tests call this
        // once for hundreds of cuts.
        xmp_end_player(ctx);
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return r;
}

// Verdicts are compared by name so that a failure prints "plays" or "unsafe" and not an enum's
// number.
const char* verdict_name(XmGuardVerdict v)
{
    return v == XM_GUARD_PLAYS ? "plays" : v == XM_GUARD_PLAYER_REFUSES ? "refused" : "unsafe";
}

// Appends `events` empty packed events to the fixture's pattern.
void add_empty_events(std::vector<uint8_t>& b, size_t events)
{
    // The new events go in after the existing ones and the stored size grows with them, so the
    // instrument header moves back by the same count. Instrument offsets taken before the call no
    // longer fit; the patches that call this use none. An event of the single byte 0x80 has the
    // packed mark set and no field present.
    const size_t packed = size_t(b[PATTERN + 7] | b[PATTERN + 8] << 8);
    b.insert(b.begin() + long(EVENTS + packed), events, 0x80);
    put16(b, PATTERN + 7, unsigned(packed + events));
}

}  // namespace

TEST(XmGuard, WellFormedModulesPass)
{
    const std::vector<uint8_t> b = small_module();
    // 0x9B is binary 10011011: bit 7 marks a packed event, bits 0, 1, 3 and 4 announce the note,
    // instrument, effect and parameter, and the clear bit 2 means no volume byte. If the writer
    // packed the cell in another way, the patches on EVENTS + 1 to EVENTS + 4 would hit the wrong
    // fields, so the test stops here.
    ASSERT_EQ(b[EVENTS], 0x9B) << "the fixture's first event: note, instrument, effect, parameter";
    EXPECT_EQ(check(b), "");
    std::ifstream in(std::string(RETRACE_BUILD_DIR) + "/data/ilvano.xm", std::ios::binary);
    ASSERT_TRUE(in) << "the data builder's module";
    const std::vector<uint8_t> show((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(check(show), "");
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

using Patch = std::function<void(std::vector<uint8_t>&)>;

// Each kind of damage gets libxmp 4.5's verdict: refused with its loader's reason, unsafe
// (libxmp would play memory it does not own, or nothing), or played. The verdict is checked on
// libxmp: what it refuses it does refuse, what plays it loads and plays.
TEST(XmGuard, EachDamageGetsLibxmpsVerdictWithItsReason)
{
    const std::vector<uint8_t> good = small_module();
    // Both offsets are measured on the undamaged module and captured by value in the patches. They
    // hold because each case starts from a fresh copy of it. The sample header comes straight
    // after the 263 bytes of the instrument header.
    const size_t ins = instrument_at(good);
    const size_t sample = ins + 263;
    constexpr XmGuardVerdict REFUSED = XM_GUARD_PLAYER_REFUSES, UNSAFE = XM_GUARD_UNSAFE,
                             PLAYS = XM_GUARD_PLAYS;
    // One row per kind of damage, often as a pair around a limit: a header size of 277 is refused
    // while the writer's 276 passes, and a sample length of 0x10000000 (256 MiB) plays while
    // 0xFFFFFFF0 is refused. The order table's size is the header size less 20, so 20 leaves no
    // orders and 21 leaves one. The ADPCM row turns the 4-byte sample into one that needs 16 + 5 /
    // 2 = 18 bytes.
    struct Case {
        XmGuardVerdict verdict;
        // For a refused or unsafe module this need only be part of the guard's message.
        const char* reason;  // for a module that plays: what it is
        // Patches that add channels or rows must also supply the events, or the module would be
        // refused for having too few. 2 rows of 64 channels need 128 events, the 4 present and 124
        // more; 256 rows of 2 channels need 512, so 508 more.
        Patch patch;
    } cases[] = {
        {REFUSED, "signature", [](auto& b) { b[0] = 'e'; }},
        {REFUSED, "module header size 2147483647", [](auto& b) { put32(b, 60, 0x7FFFFFFF); }},
        {REFUSED, "module header size 19", [](auto& b) { put32(b, 60, 19); }},
        {REFUSED, "module header size 277", [](auto& b) { put32(b, 60, 277); }},
        {REFUSED, "song length 257", [](auto& b) { put16(b, 64, 257); }},
        {REFUSED, "restart position 256", [](auto& b) { put16(b, 66, 256); }},
        {REFUSED, "65 channels", [](auto& b) { put16(b, 68, 65); }},
        {REFUSED, "257 patterns", [](auto& b) { put16(b, 70, 257); }},
        {REFUSED, "256 instruments", [](auto& b) { put16(b, 72, 256); }},
        {REFUSED, "default speed 32", [](auto& b) { put16(b, 76, 32); }},
        {REFUSED, "default BPM 0", [](auto& b) { put16(b, 78, 0); }},
        {REFUSED, "default BPM 31", [](auto& b) { put16(b, 78, 31); }},
        {REFUSED, "default BPM 256", [](auto& b) { put16(b, 78, 256); }},
        {REFUSED, "order table runs past", [](auto& b) { b.resize(300); }},
        {REFUSED, "pattern 0 header runs past", [](auto& b) { b.resize(PATTERN + 8); }},
        {REFUSED, "257 rows", [](auto& b) { put16(b, PATTERN + 5, 257); }},
        // The last events claim more bytes than are left.
        {REFUSED, "pattern 0 holds fewer events than its 2 rows of 2 channels",
         [](auto& b) { b[EVENTS + 5] = 0x9F; }},
        {REFUSED, "fewer events than its 256 rows", [](auto& b) { put16(b, PATTERN + 5, 0); }},
        {REFUSED, "fewer events than its 2 rows of 64 channels", [](auto& b) { put16(b, 68, 64); }},
        {REFUSED, "instrument 1 header size 28 is too short",
         [ins](auto& b) { put32(b, ins, 28); }},
        {REFUSED, "instrument 1 header runs past", [ins](auto& b) { b.resize(ins + 100); }},
        {REFUSED, "33 samples", [ins](auto& b) { put16(b, ins + 27, 33); }},
        {REFUSED, "sample header size 257", [ins](auto& b) { put32(b, ins + 29, 257); }},
        {REFUSED, "sample 1 header runs past", [sample](auto& b) { b.resize(sample + 39); }},
        {REFUSED, "length 4294967280 (at most 256 MiB)",
         [sample](auto& b) { put32(b, sample, 0xFFFFFFF0u); }},
        // A 4-bit ADPCM sample holds 16 + (length + 1) / 2 bytes: libxmp refuses one cut short.
        {REFUSED, "sample 1 (4-bit ADPCM) runs past", [sample](auto& b) { b[sample + 17] = 0xAD; }},
        {UNSAFE, "song length 0", [](auto& b) { put16(b, 64, 0); }},
        {UNSAFE, "0 channels", [](auto& b) { put16(b, 68, 0); }},
        {REFUSED, "an empty order table", [](auto& b) { put32(b, 60, 20); }},
        {UNSAFE, "an order table of 1 for a song of 2",
         [](auto& b) { put32(b, 60, 21), put16(b, 64, 2); }},
        {PLAYS, "a later version, read as 1.04", [](auto& b) { put16(b, 58, 0x0105); }},
        {PLAYS, "default speed 0 (6)", [](auto& b) { put16(b, 76, 0); }},
        {PLAYS, "speed 40 and BPM 10 from MED2XM",
         [](auto& b) { std::memcpy(&b[38], "MED2XM", 6), put16(b, 76, 40), put16(b, 78, 10); }},

        {PLAYS, "64 channels", [](auto& b) { put16(b, 68, 64), add_empty_events(b, 124); }},
        {PLAYS, "restart past the song", [](auto& b) { put16(b, 66, 1); }},
        {PLAYS, "packing type 1", [](auto& b) { b[PATTERN + 4] = 1; }},
        {PLAYS, "a pattern of 0 rows (256)",
         [](auto& b) { put16(b, PATTERN + 5, 0), add_empty_events(b, 508); }},
        {PLAYS, "more pattern data than events", [](auto& b) { add_empty_events(b, 7); }},
        {PLAYS, "note 98", [](auto& b) { b[EVENTS + 1] = 98; }},
        {PLAYS, "note 255", [](auto& b) { b[EVENTS + 1] = 255; }},
        {PLAYS, "a cell naming instrument 2 of 1", [](auto& b) { b[EVENTS + 2] = 2; }},
        {PLAYS, "a cell naming instrument 255 of 1", [](auto& b) { b[EVENTS + 2] = 255; }},
        {PLAYS, "effect 36", [](auto& b) { b[EVENTS + 3] = 36; }},
        {PLAYS, "speed 0 (F00)", [](auto& b) { b[EVENTS + 3] = 0xF, b[EVENTS + 4] = 0; }},
        {PLAYS, "more instruments declared than the file holds", [](auto& b) { put16(b, 72, 9); }},
        {PLAYS, "a file ending inside the header of a last instrument without samples",
         [](auto& b) {
             put16(b, 72, 2);
             // Twenty bytes are fewer than the 33 that an instrument header needs before its map,
             // so the second instrument that the header now declares is never whole.
             b.insert(b.end(), 20, 0);
         }},
        {PLAYS, "17 samples",
         [ins](auto& b) {
             put16(b, ins + 27, 17);
             // The headers of all an instrument's samples come before its sample data, so the
             // sixteen new ones go in right after the first header, at ins + 263 + 40. Being all
             // zero they declare a length of 0 and need no data of their own.
             b.insert(b.begin() + long(ins + 263 + 40), 16 * 40,
                      0);  // sixteen empty sample headers
         }},
        {PLAYS, "sample header size 39", [ins](auto& b) { put32(b, ins + 29, 39); }},
        {PLAYS, "sample header size 256", [ins](auto& b) { put32(b, ins + 29, 256); }},
        {PLAYS, "an instrument header without map and envelopes",
         [ins](auto& b) {
             // Takes out the 230 bytes between the sample header size and the first sample header:
             // the map, the envelopes and what follows them. The header's own size must drop to 33
             // as well, since it tells where the sample headers begin.
             b.erase(b.begin() + long(ins + 33), b.begin() + long(ins + 263));
             put32(b, ins, 33);
         }},
        {PLAYS, "a note mapped to sample 2 of 1", [ins](auto& b) { b[ins + 33 + 95] = 1; }},
        {PLAYS, "13 volume envelope points (off)", [ins](auto& b) { b[ins + 225] = 13; }},
        {PLAYS, "13 panning envelope points", [ins](auto& b) { b[ins + 226] = 13; }},
        {PLAYS, "an envelope on without points (off)", [ins](auto& b) { b[ins + 225] = 0; }},
        // libxmp's load epilogue turns off an envelope whose sustain point lies past its points,
        // and a loop past them.
        {PLAYS, "sustain point 32", [ins](auto& b) { b[ins + 233] |= 2, b[ins + 227] = 32; }},
        {PLAYS, "panning sustain point 200",
         [ins](auto& b) { b[ins + 234] = 3, b[ins + 226] = 2, b[ins + 230] = 200; }},
        {PLAYS, "loop 0..32",
         [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 0, b[ins + 229] = 32; }},
        {PLAYS, "loop 40..1",
         [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 40, b[ins + 229] = 1; }},
        {PLAYS, "a loop backwards",
         [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 1, b[ins + 229] = 0; }},
        {PLAYS, "an envelope going back in time",
         [ins](auto& b) {
             // An envelope point is a 16-bit time followed by a 16-bit value, so the second
             // point's time lies 4 bytes after the first's. The times become 5 and then 0.
             put16(b, ins + 129 + 4, 0);
             put16(b, ins + 129, 5);
         }},
        {PLAYS, "the last sample longer than the file", [sample](auto& b) { put32(b, sample, 5); }},
        {PLAYS, "the last sample 256 MiB long",
         [sample](auto& b) { put32(b, sample, 0x10000000); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b);
        std::string reason;
        const XmGuardVerdict v = xm_guard_verdict(b.data(), b.size(), &reason);
        EXPECT_EQ(verdict_name(v), std::string(verdict_name(c.verdict)))
            << c.reason << ": \"" << reason << "\"";
        if (c.verdict != PLAYS) {
            EXPECT_NE(reason.find(c.reason), std::string::npos)
                << "expected \"" << c.reason << "\", got \"" << reason << "\"";
        }
        // This tests the verdict the guard gave, not the one expected, so a wrong refusal is also
        // held against the library. A module called unsafe is not passed to libxmp at all, because
        // playing it could touch memory the library does not own.
        if (v == REFUSED) {
            EXPECT_NE(libxmp_load_and_play(b), 0)
                << "libxmp loads what the guard says it refuses: " << c.reason;
        }
        if (v == PLAYS) {
            // The cells are made safe before libxmp sees the bytes, in the same order as the show
            // does it.
            xm_guard_make_safe(b.data(), b.size());
            EXPECT_EQ(libxmp_load_and_play(b), 0) << "libxmp refuses " << c.reason;
        }
    }
}

// The fixture in the layout of XM 1.03 (instruments and sample headers before the patterns,
// the sample data after them) or 1.02 (besides, a pattern header of 8 bytes, rows - 1 in one).
std::vector<uint8_t> old_layout(const std::vector<uint8_t>& b, unsigned version)
{
    // The fixture has one instrument with one sample, so the sample data starts after one
    // instrument header of 263 bytes and one sample header of 40.
    const size_t ins = instrument_at(b), data = ins + 263 + 40;
    std::vector<uint8_t> out;
    auto append = [&out](const uint8_t* from, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, from, n);
    };
    append(b.data(), PATTERN);
    put16(out, 58, version);
    // From here the order differs from 1.04: the instrument and sample headers come first, then
    // the pattern, then the sample data. With 303 bytes of headers in between, the pattern header
    // moves from 336 to 639.
    append(b.data() + ins, data - ins);
    if (version >= 0x0103) {
        append(b.data() + PATTERN, ins - PATTERN);
    } else {
        const unsigned rows = b[PATTERN + 5] | b[PATTERN + 6] << 8;
        // The 1.02 pattern header is its size (8), the packing type, rows - 1 in one byte and the
        // packed size. The fixture's 2 rows are stored as 1. The row count starts at offset 5, as
        // in the 9-byte header.
        const uint8_t header[8] = {
            8, 0, 0, 0, b[PATTERN + 4], uint8_t(rows - 1), b[PATTERN + 7], b[PATTERN + 8]};
        append(header, 8);
        append(b.data() + EVENTS, ins - EVENTS);
    }
    append(b.data() + data, b.size() - data);
    return out;
}

// XM 1.02 and 1.03 are read in their own layout: the module plays, and every prefix of it gets
// the verdict libxmp gives it (a cut in the sample data at the end plays what it holds).
TEST(XmGuard, OlderLayoutsAreReadAsLibxmpReadsThem)
{
    for (unsigned version : {0x0102u, 0x0103u}) {
        const std::vector<uint8_t> b = old_layout(small_module(), version);
        EXPECT_EQ(check(b), "") << std::hex << version;
        EXPECT_EQ(libxmp_load_and_play(b), 0) << std::hex << version;
        // The cuts start at 80 bytes, where the fixed fields of the module header end with the BPM
        // at 78 and 79. A shorter file would not be taken for an XM module before libxmp came into
        // it.
        for (size_t n = 80; n < b.size(); ++n) {
            const std::vector<uint8_t> cut(b.begin(), b.begin() + long(n));
            std::string reason;
            const XmGuardVerdict v = xm_guard_verdict(cut.data(), cut.size(), &reason);
            // This has to be a fatal check placed before the next one, which hands the same cut to
            // libxmp: an unsafe verdict must end the test before the library plays those bytes.
            ASSERT_NE(v, XM_GUARD_UNSAFE) << std::hex << version << std::dec << " cut to " << n;
            ASSERT_EQ(v == XM_GUARD_PLAYS, libxmp_load_and_play(cut) == 0)
                << std::hex << version << std::dec << " cut to " << n << ": " << reason;
        }
        std::vector<uint8_t> bad = b;
        // The pattern header lies 263 + 40 bytes further on than in 1.04, and offset 5 is the row
        // count in both old layouts. Adding 1 makes 2 rows into 3 in 1.03, and the stored 1 into
        // 2, again 3 rows, in 1.02. The events still cover two rows.
        bad[PATTERN + 263 + 40 + 5] += 1;  // a third row, without events
        std::string reason;
        EXPECT_EQ(xm_guard_verdict(bad.data(), bad.size(), &reason), XM_GUARD_PLAYER_REFUSES);
        EXPECT_NE(reason.find("fewer events"), std::string::npos) << reason;
    }
}

// Every prefix of a module gets the verdict libxmp gives it: a cut before an instrument's
// header is whole, or inside its sample data, plays (libxmp stops quietly, or plays the samples
// as far as they go); a cut elsewhere is refused as libxmp refuses it.
TEST(XmGuard, EveryCutGetsLibxmpsVerdict)
{
    const std::vector<uint8_t> good = small_module();
    const size_t ins = instrument_at(good);
    const size_t data = good.size() - 4;  // the fixture ends with its one sample's 4 bytes
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> b(good.begin(), good.begin() + long(n));
        std::string reason;
        const XmGuardVerdict v = xm_guard_verdict(b.data(), b.size(), &reason);
        // Two ranges play. In the first, fewer than 33 bytes of the instrument header are left,
        // counting none at all when n equals ins. In the second, the headers are whole and 0 to 3
        // of the 4 sample bytes remain. Between them, the instrument or sample header is cut short
        // and the module is refused.
        const bool plays = (n >= ins && n < ins + 33) || n >= data;
        ASSERT_EQ(verdict_name(v),
                  std::string(verdict_name(plays ? XM_GUARD_PLAYS : XM_GUARD_PLAYER_REFUSES)))
            << "a module cut to " << n << " of " << good.size() << " bytes: " << reason;
        if (n >= 80) {  // shorter ones the show calls not an XM module
            ASSERT_EQ(libxmp_load_and_play(b) == 0, plays) << "cut to " << n << ": " << reason;
        }
    }
    // A null buffer is turned down even when a size is given with it, and the caller may pass null
    // for the reason.
    EXPECT_FALSE(xm_guard_check(nullptr, 100, nullptr));

    // Cut inside the first of two instruments' samples: libxmp plays it as far as it goes and
    // loses the second instrument.
    XmModule m = xm_module("two", 1);
    m.orders = {uint8_t(xm_add_pattern(m, 1))};
    for (int i = 0; i < 2; ++i) {
        XmSample s;
        s.data = {1, 2, 3, 4, 5, 6, 7, 8};
        xm_add_instrument(m, "i").samples.push_back(s);
    }
    std::string error;
    std::vector<uint8_t> two = xm_write(m, &error);
    ASSERT_FALSE(two.empty()) << error;
    // Counted from the end: a 263-byte instrument header, a 40-byte sample header and 8 values of
    // two bytes each, as these samples keep the writer's default of 16 bits.
    const size_t second = two.size() - (263 + 40 + 16);  // the second instrument's header
    // Whatever the first instrument's sample header size says, its headers are 40 bytes.
    for (uint32_t size : {39u, 41u, 256u}) {
        std::vector<uint8_t> b = two;
        // Steps back from the second instrument over the first one's 16 data bytes, its sample
        // header and its instrument header, then forward 29 to the sample header size field. If
        // the reader believed 39, 41 or 256, it would look for the sample data in the wrong place.
        put32(b, second - 16 - 40 - 263 + 29, size);
        EXPECT_EQ(check(b), "") << "sample header size " << size;
        EXPECT_EQ(libxmp_load_and_play(b), 0) << "sample header size " << size;
    }
    // The three cuts fall halfway through the second sample's 16 bytes, one byte before the end of
    // the first sample, and 10 bytes into the second instrument's header.
    for (size_t n : {two.size() - 8, second - 1, second + 10}) {
        const std::vector<uint8_t> b(two.begin(), two.begin() + long(n));
        EXPECT_EQ(check(b), "") << "cut to " << n << " of " << two.size();
        EXPECT_EQ(libxmp_load_and_play(b), 0) << "cut to " << n << " of " << two.size();
    }
}

// The cells libxmp 4.5 would read outside its arrays on are rewritten, over every way the song
// can run; the same cells where the channel already has its instrument or note are kept.
TEST(XmGuard, CellsLibxmpWouldReadOutsideItsArraysOnAreMadeSafe)
{
    using Build = std::function<void(XmModule&)>;
    const XmEvent note = {XM_NOTE_C4, 1, 0, 0, 0};
    const XmEvent lxx = {0, 0, 0, XM_FX_ENVELOPE_POS, 0x10};
    // Each case starts from four rows of two channels. The expected changes are compared as
    // prefixes and in order, so a case may give just the place and the cell, but their number must
    // match exactly. An empty list means that the guard must leave the module alone.
    struct Case {
        const char* what;
        const char* tracker;
        int instruments;
        Build build;
        std::vector<std::string> changes;
        // For values the writer would not let through, such as an envelope value of 65; it runs on
        // the finished bytes before the guard sees them.
        Patch after = nullptr;  // on the written bytes
    } cases[] = {
        {"Lxx before the channel's first instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) { xm_event(m, 0, 0, 1) = lxx, xm_event(m, 0, 1, 1) = note; },
         {"pattern 0 row 0 channel 1: L10 before the channel's first instrument, removed"}},
        {"Lxx before the first instrument (OpenMPT)",
         "OpenMPT 1.30",
         1,
         [&](XmModule& m) { xm_event(m, 0, 3, 0) = lxx; },
         {"pattern 0 row 3 channel 0: L10 before the channel's first instrument, removed"}},
        {"Lxx without FastTracker 2's quirks",
         "MilkyTracker",
         1,
         [&](XmModule& m) { xm_event(m, 0, 0, 1) = lxx; },
         {}},
        {"Lxx after the channel's instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) { xm_event(m, 0, 0, 1) = note, xm_event(m, 0, 1, 1) = lxx; },
         {}},
        {"Lxx beside its instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_event(m, 0, 0, 1) = {0, 1, 0, XM_FX_ENVELOPE_POS, 4};
         },
         {}},
        {"Lxx after an instrument on another channel",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) { xm_event(m, 0, 0, 0) = note, xm_event(m, 0, 1, 1) = lxx; },
         {"pattern 0 row 1 channel 1: L10"}},
        {"Lxx after a note without an instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             // The note plays without naming an instrument, so the channel still has none when L10
             // comes one row later.
             xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 0, 0, 0, 0};
             xm_event(m, 0, 1, 0) = lxx;
         },
         {"pattern 0 row 1 channel 0: L10"}},
        {"Lxx after an instrument without samples",
         XM_CASE_FT2,
         2,
         [&](XmModule& m) {
             // Cells count instruments from 1, so the cell's instrument 2 is instruments[1], the
             // one just emptied. Naming an instrument without samples does not count as giving the
             // channel one.
             m.instruments[1].samples.clear();
             xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 2, 0, 0, 0};
             xm_event(m, 0, 1, 0) = lxx;
         },
         {"pattern 0 row 1 channel 0: L10"}},
        {"Lxx after an instrument beside a tone portamento",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 1, 0, XM_FX_TONE_PORTA, 8};
             xm_event(m, 0, 1, 0) = lxx;
         },
         {"pattern 0 row 1 channel 0: L10"}},  // the 308 without an instrument: no look-up
        {"Lxx reached by a jump over the instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_add_pattern(m, 2);
             m.orders = {0, 1};
             // The jump on row 0 goes to order 1, so the note on row 2 is never reached and
             // pattern 1 starts without an instrument on channel 0. The next case is the same song
             // without the jump: row 2 is played and L10 stays.
             xm_event(m, 0, 0, 1) = {0, 0, 0, XM_FX_POSITION_JUMP, 1};
             xm_event(m, 0, 2, 0) = note;
             xm_event(m, 1, 0, 0) = lxx;
         },
         {"pattern 1 row 0 channel 0: L10"}},
        {"Lxx after the instrument, no jump",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_add_pattern(m, 2);
             m.orders = {0, 1};
             xm_event(m, 0, 2, 0) = note;
             xm_event(m, 1, 0, 0) = lxx;
         },
         {}},
        {"Lxx reached by a break into the row after the instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_add_pattern(m, 2);
             m.orders = {0, 1};
             // The break parameter is the row to enter in the next pattern. With 1, the note on
             // row 0 of pattern 1 is skipped and L10 comes first; with 0, as in the next case, the
             // note is played before it and L10 is kept.
             xm_event(m, 0, 0, 1) = {0, 0, 0, XM_FX_PATTERN_BREAK, 1};
             xm_event(m, 1, 0, 0) = note;
             xm_event(m, 1, 1, 0) = lxx;
         },
         {"pattern 1 row 1 channel 0: L10"}},
        {"Lxx after the instrument, a break to row 0",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             xm_add_pattern(m, 2);
             m.orders = {0, 1};
             xm_event(m, 0, 0, 1) = {0, 0, 0, XM_FX_PATTERN_BREAK, 0};
             xm_event(m, 1, 0, 0) = note;
             xm_event(m, 1, 1, 0) = lxx;
         },
         {}},
        {"Lxx after a delayed instrument",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             // Effect E with parameter D3 delays the cell's note by three ticks. The guard does
             // not count an instrument that comes with such a delay, so the L10 on the next row is
             // removed.
             xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 1, 0, XM_FX_EXTENDED, 0xD3};
             xm_event(m, 0, 1, 0) = lxx;
         },
         {"pattern 0 row 1 channel 0: L10"}},
        {"tone portamento before the channel's first note",
         XM_CASE_FT2,
         1,
         [&](XmModule& m) {
             // The channel gets an instrument but no note, the state in which a tone portamento is
             // rewritten. Row 1 holds two of them, in the effect and in the volume column, and
             // each is reported by itself. On row 2, effect 5 joins a portamento to a volume
             // slide, so it becomes A01 and the slide is kept.
             xm_event(m, 0, 0, 0) = {0, 1, 0, 0, 0};
             xm_event(m, 0, 1, 0) = {XM_NOTE_C4, 0, XM_VOL_TONE_PORTA | 4, XM_FX_TONE_PORTA, 0x20};
             xm_event(m, 0, 2, 0) = {0, 0, 0, XM_FX_TONE_PORTA_VOLSLIDE, 0x01};
         },
         {"pattern 0 row 1 channel 0: 320 before the channel's first note, removed",
          "pattern 0 row 1 channel 0: volume column F4 before the channel's first note, removed",
          "pattern 0 row 2 channel 0: 501 before the channel's first note, made A01"}},
        {"tone portamento after a note",
         "MilkyTracker",
         1,
         [&](XmModule& m) {
             xm_event(m, 0, 0, 0) = note;
             xm_event(m, 0, 1, 0) = {XM_NOTE_C4 + 3, 0, 0, XM_FX_TONE_PORTA, 0x20};
         },
         {}},
        {"tone portamento after a key off and an instrument",
         "MilkyTracker",
         1,
         [&](XmModule& m) {
             // A key off does not count as a note, and the instrument on row 1 comes without one,
             // so the portamento in the volume column on row 2 has no note to start from.
             xm_event(m, 0, 0, 0) = {XM_NOTE_OFF, 0, 0, 0, 0};
             xm_event(m, 0, 1, 0) = {0, 1, 0, 0, 0};
             xm_event(m, 0, 2, 0) = {0, 0, XM_VOL_TONE_PORTA | 1, 0, 0};
         },
         {"pattern 0 row 2 channel 0: volume column F1"}},
        {"tone portamento after an instrument beside a key off (a fade: no instrument)",
         "MilkyTracker",
         1,
         [&](XmModule& m) {
             // Here the instrument stands in the same cell as the key off and the channel does not
             // take it. Without an instrument there is no look-up for the portamento to go wrong
             // in, so the cell is kept, unlike in the case before.
             xm_event(m, 0, 0, 0) = {XM_NOTE_OFF, 1, 0, 0, 0};
             xm_event(m, 0, 1, 0) = {0, 0, XM_VOL_TONE_PORTA | 1, 0, 0};
         },
         {}},
        {"tone portamento where one way has the note and another not",
         "MilkyTracker",
         1,
         [&](XmModule& m) {
             xm_add_pattern(m, 2);
             m.orders = {0, 1};
             // Row 0 gives channel 0 its instrument while channel 1 jumps on the same row, so
             // pattern 1 is entered with an instrument and no note.
             xm_event(m, 0, 0, 0) = {0, 1, 0, 0, 0};
             xm_event(m, 0, 0, 1) = {0, 0, 0, XM_FX_POSITION_JUMP, 1};
             xm_event(m, 0, 1, 0) = note;  // skipped by the jump
             xm_event(m, 1, 0, 0) = {0, 0, 0, XM_FX_TONE_PORTA, 4};
         },
         {"pattern 1 row 0 channel 0: 304"}},
        {"envelope values above 64",
         "MilkyTracker",
         2,
         [&](XmModule& m) {
             // Three points, of which the patch raises the second and third: index 1 to 65, just
             // past the limit, and index 2 to 65535. Messages count points from 1, so these are
             // points 2 and 3. The second instrument's panning value of 20 is in range and must
             // not be reported.
             m.instruments[0].volume_envelope.points = {{0, 64}, {4, 60}, {8, 0}};
             m.instruments[1].panning_envelope.points = {{0, 20}};
         },
         {"instrument 1 volume envelope point 2: value 65 made 64",
          "instrument 1 volume envelope point 3: value 65535 made 64"},
         [](auto& b) {
             xm_case_set_envelope_value(b, 1, 65);
             xm_case_set_envelope_value(b, 2, 65535);
         }},
        {"envelope values above 64 past its points, or while it is off",
         "MilkyTracker",
         1,
         [&](XmModule& m) {
             m.instruments[0].panning_envelope.points = {{0, 20}};
         },
         {},
         [](auto& b) {
             // Values that are not in use must stay as they are: index 3 lies past the envelope's
             // 2 points, and the panning value of 200 belongs to an envelope whose flags are
             // cleared.
             xm_case_set_envelope_value(b, 3, 65);  // the envelope has 2 points
             const size_t at = 60 + 276 + 9 + size_t(b[60 + 276 + 7] | b[60 + 276 + 8] << 8);
             b[at + 226] = 1, b[at + 234] = 0;  // the panning envelope off
             // The panning points start at 177 in the instrument header, after the volume
             // envelope's 48 bytes at 129; the extra 2 skips the first point's time.
             b[at + 177 + 2] = 200;
         }},
    };
    for (const Case& c : cases) {
        XmModule m = xm_case_module(c.tracker, 4, c.instruments);
        c.build(m);
        std::string error;
        std::vector<uint8_t> b = xm_write(m, &error);
        ASSERT_FALSE(b.empty()) << c.what << ": " << error;
        if (c.after)
            c.after(b);
        // The guard must already pass the module before any rewriting: these cells are mended, not
        // a ground for refusal.
        ASSERT_EQ(check(b), "") << c.what;
        const std::vector<std::string> changes = xm_guard_make_safe(b.data(), b.size());
        // Fatal, because the loop below indexes c.changes by the guard's own count.
        ASSERT_EQ(changes.size(), c.changes.size())
            << c.what << ": " << ::testing::PrintToString(changes);
        for (size_t i = 0; i < changes.size(); ++i)
            EXPECT_EQ(changes[i].rfind(c.changes[i], 0), 0u)
                << c.what << ": \"" << changes[i] << "\", expected \"" << c.changes[i] << "\"";
        // A second pass finds nothing left to change, which shows that what the guard puts in
        // place of a cell is itself acceptable to it. The module must then still pass the check
        // and play.
        EXPECT_TRUE(xm_guard_make_safe(b.data(), b.size()).empty()) << c.what << ": made safe";
        EXPECT_EQ(check(b), "") << c.what;
        EXPECT_EQ(libxmp_load_and_play(b), 0) << c.what;
    }
}

// The real modules of Debian's packages (scripts/xm-corpus.sh): every one passes the guard and
// plays its first two minutes behind it.
TEST(XmGuard, RealModulesPlay)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    if (fs::is_directory(RETRACE_XM_CORPUS))
        for (const auto& e : fs::directory_iterator(RETRACE_XM_CORPUS))
            files.push_back(e.path());
    if (files.empty())
        GTEST_SKIP() << "no real modules in " << RETRACE_XM_CORPUS
                     << " (scripts/xm-corpus.sh could not download Debian's packages)";
    // A directory is listed in no fixed order; sorting keeps the order of failures the same from
    // run to run.
    std::sort(files.begin(), files.end());
    size_t changed = 0;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        std::vector<std::string> changes;
        // A frame lasts 2.5 / BPM seconds, so at 125 BPM it is 20 ms and 6000 frames make 120
        // seconds. Other tempos play a longer or shorter stretch.
        EXPECT_EQ(xm_case_play(bytes, 6000, &changes), "") << f.filename();
        // Counts modules, not cells: one with several rewritten cells adds 1.
        changed += changes.empty() ? 0 : 1;
    }
    std::printf("%zu real modules played, %zu with cells made safe\n", files.size(), changed);
}

// The hostile modules of fuzz/memcheck.sh: the guard changes each but the last, and all play.
TEST(XmGuard, HostileModulesPlaySafely)
{
    const std::vector<XmHostile> hostile = xm_hostile_modules();
    for (const XmHostile& h : hostile) {
        std::vector<std::string> changes;
        ASSERT_FALSE(h.bytes.empty()) << h.name;
        EXPECT_EQ(xm_case_play(h.bytes, 300, &changes), "") << h.name;
        // Compares addresses, which works because the loop walks the vector by reference. The last
        // module's speed and BPM are replaced by libxmp itself, so the guard has nothing to
        // rewrite there. A new module that the guard changes must be added before it.
        EXPECT_EQ(changes.empty(), &h == &hostile.back()) << h.name;
    }
}
