// The XM check: the show's module and a small well-formed one pass; each kind of damage is
// refused with its reason; no prefix of a module passes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/xm_guard.h"
#include "xm_writer.h"

namespace {

// Two channels, one pattern of two rows, one instrument of one 8-bit sample with a volume
// envelope of two points.
std::vector<uint8_t> small_module()
{
    XmModule m = xm_module("guard", 2);
    // Two rows by two channels make four cells. Only the first gets an event, so the cells after
    // it are there for the damage cases to overwrite.
    const int p = xm_add_pattern(m, 2);
    // The third field, the volume column, stays 0 and so takes no byte in the packed cell. The
    // patches that write to EVENTS + 1 up to EVENTS + 4 rely on that layout.
    xm_event(m, p, 0, 0) = {XM_NOTE_C4, 1, 0, XM_FX_SET_VOLUME, 0x40};
    m.orders = {uint8_t(p)};
    XmInstrument& ins = xm_add_instrument(m, "square");
    XmSample s;
    s.name = "square";
    s.sixteen_bit = false;
    s.data = {40, 40, -40, -40};
    ins.samples.push_back(s);
    // Two points: value 64 at time 0 and value 0 at time 10. In the written file they start 129
    // bytes into the instrument header, where the envelope patches change them.
    ins.volume_envelope.points = {{0, 64}, {10, 0}};
    std::string error;
    std::vector<uint8_t> bytes = xm_write(m, &error);
    // This has to be EXPECT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a vector.
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// Offsets in small_module().
constexpr size_t PATTERN = 60 + 276;
// The pattern header takes 9 bytes: its size (4), packing type (1), rows (2) and packed data size
// (2). The events therefore start at 336 + 9 = 345.
constexpr size_t EVENTS = PATTERN + 9;
// Finds the instrument header from the packed data size the pattern itself states, low byte first.
// A size of 8 would give 345 + 8 = 353. Call it on an undamaged module, since several patches
// overwrite that size.
size_t instrument_at(const std::vector<uint8_t>& b)
{
    return EVENTS + size_t(b[PATTERN + 7] | b[PATTERN + 8] << 8);
}

// Stores the low byte first, as XM does: 0x0103 becomes 03 01. Nothing is range-checked, so both
// bytes must already lie inside b.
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

// Turns the verdict into one string: empty for a pass, otherwise the reason. The tests thus rely
// on a refusal filling in a reason, as an empty one would read as a pass.
std::string check(const std::vector<uint8_t>& b)
{
    std::string reason;
    return xm_guard_check(b.data(), b.size(), &reason) ? "" : reason;
}

}  // namespace

TEST(XmGuard, WellFormedModulesPass)
{
    const std::vector<uint8_t> b = small_module();
    // 0x9B is the packing flag 0x80 plus 1 (note), 2 (instrument), 8 (effect) and 0x10
    // (parameter). The test stops here if the layout differs, because the fixed event offsets in
    // the other tests would then hit the wrong bytes.
    ASSERT_EQ(b[EVENTS], 0x9B) << "the fixture's first event: note, instrument, effect, parameter";
    EXPECT_EQ(check(b), "");
    // The show's module comes from the build directory, so the data must be built before this test
    // runs.
    std::ifstream in(std::string(RETRACE_BUILD_DIR) + "/data/ilvano.xm", std::ios::binary);
    ASSERT_TRUE(in) << "the data builder's module";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> show((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(check(show), "");
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

TEST(XmGuard, DamageIsRefusedWithItsReason)
{
    const std::vector<uint8_t> good = small_module();
    // Both offsets are taken from the good module and captured by the patches, which stay correct
    // because each patch starts from an unchanged copy.
    const size_t ins = instrument_at(good);
    // The fixture's instrument header is 263 bytes long and its only sample header follows
    // directly: 40 bytes, with the length at 0 and the ADPCM mark (0xAD) at 17.
    const size_t sample = ins + 263;
    // The reason is a fragment to look for in the message. Within the instrument header, 225 and
    // 226 count the volume and panning points, 227 to 229 hold the volume sustain point, loop
    // start and loop end, 230 the panning sustain point, and 233 and 234 the volume and panning
    // flags (1 on, 2 sustain, 4 loop). In the ADPCM case a length of 4 needs 16 + 5 / 2 = 18
    // bytes, but only 4 follow.
    struct Case {
        const char* reason;
        Patch patch;
    } cases[] = {
        {"signature", [](auto& b) { b[0] = 'e'; }},
        {"version", [](auto& b) { put16(b, 58, 0x0103); }},
        {"header size", [](auto& b) { put32(b, 60, 0x7FFFFFFF); }},
        {"module header size 19",
         [](auto& b) { put32(b, 60, 19); }},  // shorter than the song's orders
        {"module header size 277", [](auto& b) { put32(b, 60, 277); }},
        {"song length", [](auto& b) { put16(b, 64, 0); }},
        {"song length", [](auto& b) { put16(b, 64, 257); }},
        {"restart", [](auto& b) { put16(b, 66, 256); }},
        {"channels", [](auto& b) { put16(b, 68, 0); }},
        {"channels", [](auto& b) { put16(b, 68, 65); }},
        {"patterns", [](auto& b) { put16(b, 70, 257); }},
        {"instruments", [](auto& b) { put16(b, 72, 256); }},
        {"speed", [](auto& b) { put16(b, 76, 0); }},
        {"speed", [](auto& b) { put16(b, 76, 32); }},
        {"BPM", [](auto& b) { put16(b, 78, 0); }},
        {"BPM", [](auto& b) { put16(b, 78, 31); }},
        {"BPM", [](auto& b) { put16(b, 78, 256); }},
        {"pattern 0 header size", [](auto& b) { put32(b, PATTERN, 8); }},
        {"rows", [](auto& b) { put16(b, PATTERN + 5, 257); }},
        {"pattern 0 data runs past", [](auto& b) { put16(b, PATTERN + 7, 0xFFFF); }},
        {"cut off",
         [](auto& b) { b[EVENTS + 5] = 0x9F; }},  // the last events claim more bytes than are left
        {"cut off",
         [](auto& b) { b[EVENTS + 5] = 0x9F, put16(b, PATTERN + 5, 0); }},  // 0 rows: 256
        {"instrument 1 header size", [ins](auto& b) { put32(b, ins, 0x7FFFFFFF); }},
        {"instrument 1 header size", [ins](auto& b) { put32(b, ins, 28); }},
        {"too short for its samples", [ins](auto& b) { put32(b, ins, 32); }},
        {"33 samples", [ins](auto& b) { put16(b, ins + 27, 33); }},
        {"sample header size 257", [ins](auto& b) { put32(b, ins + 29, 257); }},
        {"sustain point 32", [ins](auto& b) { b[ins + 233] |= 2, b[ins + 227] = 32; }},
        {"sustain point 200",
         [ins](auto& b) { b[ins + 234] = 3, b[ins + 226] = 2, b[ins + 230] = 200; }},
        {"loop 0..32", [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 0, b[ins + 229] = 32; }},
        {"loop 40..1", [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 40, b[ins + 229] = 1; }},
        {"sample 1 header runs past", [sample](auto& b) { b.resize(sample + 39); }},
        // A 4-bit ADPCM sample holds 16 + (length + 1) / 2 bytes: libxmp refuses one cut short.
        {"sample 1 data runs past", [sample](auto& b) { b[sample + 17] = 0xAD; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage never adds up and the reason found belongs to
        // this patch alone.
        std::vector<uint8_t> b = good;
        c.patch(b);
        const std::string reason = check(b);
        // Searching for a fragment lets the message carry more detail, such as the offending
        // number, without breaking the case.
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << "expected \"" << c.reason << "\", got \"" << reason << "\"";
    }
}

// What libxmp plays safely passes, however unusual.
TEST(XmGuard, WhatTheModulePlayerToleratesPasses)
{
    const std::vector<uint8_t> good = small_module();
    const size_t ins = instrument_at(good);
    const size_t sample = ins + 263;
    // These cases mark the accepted side of the limits in the test above: 64 channels pass where
    // 65 fail, and a sustain point of 31 passes where 32 fails. A case marked "(off)" passes with
    // values that are refused while the envelope is in use.
    struct Case {
        const char* what;
        Patch patch;
    } cases[] = {
        {"restart past the song", [](auto& b) { put16(b, 66, 1); }},
        {"64 channels", [](auto& b) { put16(b, 68, 64); }},
        {"packing type 1", [](auto& b) { b[PATTERN + 4] = 1; }},
        {"a pattern of 0 rows (256)", [](auto& b) { put16(b, PATTERN + 5, 0); }},
        {"note 98", [](auto& b) { b[EVENTS + 1] = 98; }},
        {"note 255", [](auto& b) { b[EVENTS + 1] = 255; }},
        {"a cell naming instrument 2 of 1", [](auto& b) { b[EVENTS + 2] = 2; }},
        {"a cell naming instrument 255 of 1", [](auto& b) { b[EVENTS + 2] = 255; }},
        {"effect 36", [](auto& b) { b[EVENTS + 3] = 36; }},
        {"speed 0 (F00)", [](auto& b) { b[EVENTS + 3] = 0xF, b[EVENTS + 4] = 0; }},
        {"17 samples",
         [ins](auto& b) {
             // The new headers go between the first header and the sample data, 16 * 40 = 640 zero
             // bytes. Their lengths are 0, so the 4 data bytes at the end still belong to the
             // first sample.
             put16(b, ins + 27, 17);
             b.insert(b.begin() + long(ins + 263 + 40), 16 * 40,
                      0);  // sixteen empty sample headers
         }},
        {"sample header size 39", [ins](auto& b) { put32(b, ins + 29, 39); }},
        {"sample header size 256", [ins](auto& b) { put32(b, ins + 29, 256); }},
        {"an instrument header without map and envelopes",
         [ins](auto& b) {
             // Removes the 230 bytes from 33 to 263, which hold the note map and the envelopes.
             // The stated size must drop to 33 as well, or the sample header would be looked for
             // 230 bytes too far on.
             b.erase(b.begin() + long(ins + 33), b.begin() + long(ins + 263));
             put32(b, ins, 33);
         }},
        {"a note mapped to sample 2 of 1", [ins](auto& b) { b[ins + 33 + 95] = 1; }},
        {"13 volume envelope points (off)", [ins](auto& b) { b[ins + 225] = 13; }},
        {"13 panning envelope points", [ins](auto& b) { b[ins + 226] = 13; }},
        {"13 points and a sustain point past 31 (off)",
         [ins](auto& b) { b[ins + 225] = 13, b[ins + 233] |= 2, b[ins + 227] = 40; }},
        {"an envelope on without points (off)", [ins](auto& b) { b[ins + 225] = 0; }},
        {"a sustain point past the points",
         [ins](auto& b) { b[ins + 233] |= 2, b[ins + 227] = 31; }},
        {"a loop past the points",
         [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 0, b[ins + 229] = 31; }},
        {"a loop backwards",
         [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 1, b[ins + 229] = 0; }},
        {"a sustain point past 31 while the envelope is off",
         [ins](auto& b) { b[ins + 233] = 2, b[ins + 227] = 99; }},
        {"envelope value 65", [ins](auto& b) { put16(b, ins + 129 + 2, 65); }},
        {"an envelope going back in time",
         [ins](auto& b) {
             // The second point's time becomes 0 and the first's 5, so the times run 5, 0 instead
             // of 0, 10.
             put16(b, ins + 129 + 4, 0);
             put16(b, ins + 129, 5);
         }},
        {"the last sample longer than the file", [sample](auto& b) { put32(b, sample, 5); }},
        {"the last sample far longer than the file",
         [sample](auto& b) { put32(b, sample, 0xFFFFFFF0u); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b);
        EXPECT_EQ(check(b), "") << c.what;
    }
}

TEST(XmGuard, OnlyACutInsideTheLastInstrumentsSamplesPasses)
{
    // The fixture ends with its one sample's 4 bytes: a module cut there plays what it holds.
    const std::vector<uint8_t> good = small_module();
    // Where the sample data starts. A cut exactly here leaves every header whole and no sample
    // bytes, and still has to pass.
    const size_t data = good.size() - 4;
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> b(good.begin(), good.begin() + long(n));
        if (n < data)
            ASSERT_NE(check(b), "") << "a module cut to " << n << " of " << good.size() << " bytes";
        else
            EXPECT_EQ(check(b), "") << "a module cut inside its last sample, to " << n << " bytes";
    }
    // A null pointer is refused even with a size that is not 0, and the caller may pass null for
    // the reason.
    EXPECT_FALSE(xm_guard_check(nullptr, 100, nullptr));

    // Cut inside the first of two instruments' samples, the second instrument is lost.
    XmModule m = xm_module("two", 1);
    m.orders = {uint8_t(xm_add_pattern(m, 1))};
    for (int i = 0; i < 2; ++i) {
        XmSample s;
        // No sample width is set here, so the default applies: the 8 values take 16 bytes, as the
        // offsets below assume.
        s.data = {1, 2, 3, 4, 5, 6, 7, 8};
        xm_add_instrument(m, "i").samples.push_back(s);
    }
    std::string error;
    std::vector<uint8_t> two = xm_write(m, &error);
    ASSERT_FALSE(two.empty()) << error;
    // Each instrument takes 263 + 40 + 16 = 319 bytes, so the second header starts 319 bytes
    // before the end and the first 319 before that.
    const size_t second = two.size() - (263 + 40 + 16);  // the second instrument's header
    // Drops half of the last sample's 16 bytes, which passes because no instrument comes after it.
    EXPECT_EQ(check(std::vector<uint8_t>(two.begin(), two.end() - 8)), "");
    // Whatever the first instrument's sample header size says, its headers are 40 bytes.
    for (uint32_t size : {39u, 41u, 256u}) {
        std::vector<uint8_t> b = two;
        // Steps back over the first instrument's data, sample header and instrument header to its
        // start, then on to the sample header size at 29.
        put32(b, second - 16 - 40 - 263 + 29, size);
        EXPECT_EQ(check(b), "") << "sample header size " << size;
    }
    // One byte short of the second instrument, so the first one's sample is cut by a single byte.
    // This is refused, unlike the same cut in the last instrument.
    const std::string reason =
        check(std::vector<uint8_t>(two.begin(), two.begin() + long(second) - 1));
    EXPECT_NE(reason.find("instrument 1 sample 1 data runs past"), std::string::npos) << reason;
}
