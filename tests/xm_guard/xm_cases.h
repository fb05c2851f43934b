// Modules for the guard's tests and for xm-play: a small well-formed one, the hostile cells
// that libxmp 4.5 plays by reading outside its arrays, and libxmp behind the guard as the show
// loads it.
#pragma once

#include <xmp.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/xm_guard.h"
#include "xm_writer.h"

// Two channels, one pattern of `rows` rows, `instruments` instruments of one 8-bit sample with
// a volume envelope of two points. Tracker name as given.
inline XmModule xm_case_module(const std::string& tracker, int rows = 2, int instruments = 1)
{
    XmModule m = xm_module("guard", 2);
    m.tracker = tracker;
    const int p = xm_add_pattern(m, rows);
    m.orders = {uint8_t(p)};
    for (int i = 0; i < instruments; ++i) {
        XmInstrument& ins = xm_add_instrument(m, "square");
        XmSample s;
        s.name = "square";
        s.sixteen_bit = false;
        s.data = {40, 40, -40, -40};
        s.loop = XM_LOOP_FORWARD;
        s.loop_length = 4;
        ins.samples.push_back(s);
        ins.volume_envelope.points = {{0, 64}, {10, 0}};
    }
    return m;
}

constexpr const char* XM_CASE_FT2 = "FastTracker v2.00";

// Sets the value of volume envelope point `point` of the first instrument of a module written
// from xm_case_module (the writer keeps values within 0-64).
inline void xm_case_set_envelope_value(std::vector<uint8_t>& b, int point, uint16_t value)
{
    const size_t pattern = 60 + 276;
    const size_t instrument = pattern + 9 + size_t(b[pattern + 7] | b[pattern + 8] << 8);
    const size_t at = instrument + 129 + 4 * size_t(point) + 2;
    b[at] = uint8_t(value);
    b[at + 1] = uint8_t(value >> 8);
}

struct XmHostile {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The cells the guard rewrites, each in a module libxmp 4.5 loads.
inline std::vector<XmHostile> xm_hostile_modules()
{
    std::vector<XmHostile> out;
    std::string error;
    {
        // Lxx on channel 1 before it has an instrument, 128 instruments: libxmp 4.5 looks up
        // instrument -1.
        XmModule m = xm_case_module(XM_CASE_FT2, 4, 128);
        xm_event(m, 0, 0, 1) = {0, 0, 0, XM_FX_ENVELOPE_POS, 0x10};
        xm_event(m, 0, 1, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
        out.push_back({"envelope-position-before-instrument", xm_write(m, &error)});
    }
    {
        // Tone portamento after an instrument without a note: libxmp reads before the map.
        XmModule m = xm_case_module(XM_CASE_FT2, 4);
        xm_event(m, 0, 0, 0) = {0, 1, 0, 0, 0};
        xm_event(m, 0, 1, 0) = {XM_NOTE_C4, 0, XM_VOL_TONE_PORTA | 4, XM_FX_TONE_PORTA, 0x20};
        xm_event(m, 0, 2, 0) = {0, 0, 0, XM_FX_TONE_PORTA_VOLSLIDE, 0x01};
        out.push_back({"tone-portamento-before-note", xm_write(m, &error)});
    }
    {
        // Volume envelope values far above 64: the volume arithmetic overflows.
        XmModule m = xm_case_module(XM_CASE_FT2, 4);
        xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
        std::vector<uint8_t> b = xm_write(m, &error);
        xm_case_set_envelope_value(b, 0, 65535);
        xm_case_set_envelope_value(b, 1, 300);
        out.push_back({"envelope-above-64", b});
    }
    {
        // Default speed 0 and BPM 10 (MED2XM): libxmp makes them 6 and 20.
        XmModule m = xm_case_module("MED2XM by J.Pynnone", 4);
        xm_event(m, 0, 0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};
        std::vector<uint8_t> b = xm_write(m, &error);
        b[76] = 0, b[77] = 0, b[78] = 10, b[79] = 0;
        out.push_back({"speed-0-bpm-10", b});
    }
    return out;
}

// Loads bytes as the show does (guard, cells made safe, libxmp) and plays `frames` frames at
// 8 kHz. Returns "" when it played, otherwise what stopped it; *changes gets the guard's. A
// module the guard says libxmp refuses is given to libxmp's loader, to see that it does.
inline std::string xm_case_play(std::vector<uint8_t> bytes, int frames,
                                std::vector<std::string>* changes = nullptr)
{
    std::string reason;
    const XmGuardVerdict v = xm_guard_verdict(bytes.data(), bytes.size(), &reason);
    const bool xm = bytes.size() >= 80 && std::memcmp(bytes.data(), "Extended Module: ", 17) == 0;
    if (v == XM_GUARD_PLAYER_REFUSES && xm) {
        // libxmp's loader itself must refuse it (it reads within the bytes it is given).
        xmp_context ctx = xmp_create_context();
        const bool loads = xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())) == 0;
        if (loads)
            xmp_release_module(ctx);
        xmp_free_context(ctx);
        return (loads ? "the guard refuses what libxmp loads: " : "refused: ") + reason;
    }
    if (v != XM_GUARD_PLAYS)
        return std::string(v == XM_GUARD_UNSAFE ? "unsafe: " : "refused: ") + reason;
    const std::vector<std::string> made = xm_guard_make_safe(bytes.data(), bytes.size());
    if (changes)
        *changes = made;
    xmp_context ctx = xmp_create_context();
    std::string result;
    if (xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())) != 0) {
        result = "libxmp refused what the guard passed";
    } else {
        if (xmp_start_player(ctx, 8000, XMP_FORMAT_MONO) != 0)
            result = "libxmp cannot start the player";
        else
            for (int i = 0; i < frames && xmp_play_frame(ctx) == 0; ++i) {
            }
        xmp_end_player(ctx);
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return result;
}
