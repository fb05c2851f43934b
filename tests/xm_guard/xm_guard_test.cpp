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
    const int p = xm_add_pattern(m, 2);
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
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// Offsets in small_module().
constexpr size_t PATTERN = 60 + 276;
constexpr size_t EVENTS = PATTERN + 9;
size_t instrument_at(const std::vector<uint8_t>& b)
{
    return EVENTS + size_t(b[PATTERN + 7] | b[PATTERN + 8] << 8);
}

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

std::string check(const std::vector<uint8_t>& b)
{
    std::string reason;
    return xm_guard_check(b.data(), b.size(), &reason) ? "" : reason;
}

} // namespace

TEST(XmGuard, WellFormedModulesPass)
{
    const std::vector<uint8_t> b = small_module();
    ASSERT_EQ(b[EVENTS], 0x9B) << "the fixture's first event: note, instrument, effect, parameter";
    EXPECT_EQ(check(b), "");
    std::ifstream in(std::string(RETRACE_BUILD_DIR) + "/data/ilvano.xm", std::ios::binary);
    ASSERT_TRUE(in) << "the data builder's module";
    const std::vector<uint8_t> show((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(check(show), "");
}

TEST(XmGuard, DamageIsRefusedWithItsReason)
{
    const std::vector<uint8_t> good = small_module();
    const size_t ins = instrument_at(good);
    const size_t sample = ins + 263;
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* reason;
        Patch patch;
    } cases[] = {
        {"signature", [](auto& b) { b[0] = 'e'; }},
        {"version", [](auto& b) { put16(b, 58, 0x0103); }},
        {"header size", [](auto& b) { put32(b, 60, 0x7FFFFFFF); }},
        {"header size", [](auto& b) { put32(b, 60, 19); }},
        {"song length", [](auto& b) { put16(b, 64, 0); }},
        {"song length", [](auto& b) { put16(b, 64, 257); }},
        {"restart", [](auto& b) { put16(b, 66, 1); }},
        {"channels", [](auto& b) { put16(b, 68, 0); }},
        {"channels", [](auto& b) { put16(b, 68, 33); }},
        {"patterns", [](auto& b) { put16(b, 70, 257); }},
        {"instruments", [](auto& b) { put16(b, 72, 129); }},
        {"speed", [](auto& b) { put16(b, 76, 0); }},
        {"speed", [](auto& b) { put16(b, 76, 32); }},
        {"BPM", [](auto& b) { put16(b, 78, 0); }},
        {"BPM", [](auto& b) { put16(b, 78, 31); }},
        {"BPM", [](auto& b) { put16(b, 78, 256); }},
        {"pattern 0 header size", [](auto& b) { put32(b, PATTERN, 8); }},
        {"packing type", [](auto& b) { b[PATTERN + 4] = 1; }},
        {"rows", [](auto& b) { put16(b, PATTERN + 5, 0); }},
        {"rows", [](auto& b) { put16(b, PATTERN + 5, 257); }},
        {"pattern 0 data runs past", [](auto& b) { put16(b, PATTERN + 7, 0xFFFF); }},
        {"note 98", [](auto& b) { b[EVENTS + 1] = 98; }},
        {"instrument 2 of 1", [](auto& b) { b[EVENTS + 2] = 2; }},
        {"effect 36", [](auto& b) { b[EVENTS + 3] = 36; }},
        {"speed 0", [](auto& b) { b[EVENTS + 3] = 0xF, b[EVENTS + 4] = 0; }},
        {"cut off", [](auto& b) { b[EVENTS + 5] = 0x9F; }},  // the last events claim more bytes than are left
        {"instrument 1 header size", [ins](auto& b) { put32(b, ins, 0x7FFFFFFF); }},
        {"instrument 1 header size", [ins](auto& b) { put32(b, ins, 28); }},
        {"too short for its samples", [ins](auto& b) { put32(b, ins, 240); }},
        {"17 samples", [ins](auto& b) { put16(b, ins + 27, 17); }},
        {"sample header size", [ins](auto& b) { put32(b, ins + 29, 39); }},
        {"maps note 95 to sample 1 of 1", [ins](auto& b) { b[ins + 33 + 95] = 1; }},
        {"13 points", [ins](auto& b) { b[ins + 225] = 13; }},
        {"13 points", [ins](auto& b) { b[ins + 226] = 13; }},  // panning, even while off
        {"on but has no points", [ins](auto& b) { b[ins + 225] = 0; }},
        {"sustain point 2", [ins](auto& b) { b[ins + 233] |= 2, b[ins + 227] = 2; }},
        {"loop 0..2", [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 0, b[ins + 229] = 2; }},
        {"loop 1..0", [ins](auto& b) { b[ins + 233] |= 4, b[ins + 228] = 1, b[ins + 229] = 0; }},
        {"value 65", [ins](auto& b) { put16(b, ins + 129 + 2, 65); }},
        {"back in time", [ins](auto& b) { put16(b, ins + 129 + 4, 0); put16(b, ins + 129, 5); }},
        {"sample data runs past", [sample](auto& b) { put32(b, sample, 0xFFFFFFF0u); }},
        {"sample data runs past", [sample](auto& b) { put32(b, sample, 5); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b);
        const std::string reason = check(b);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << "expected \"" << c.reason << "\", got \"" << reason << "\"";
    }
}

TEST(XmGuard, NoPrefixPasses)
{
    const std::vector<uint8_t> good = small_module();
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> b(good.begin(), good.begin() + long(n));
        ASSERT_NE(check(b), "") << "a module cut to " << n << " of " << good.size() << " bytes";
    }
    EXPECT_FALSE(xm_guard_check(nullptr, 100, nullptr));
}
