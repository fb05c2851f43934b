// XM ("Extended Module", version 0x0104) writer: module header, packed patterns, instruments
// with envelopes and sample headers, delta-coded 8- or 16-bit sample data.
//
// A module is built as plain records and turned into bytes in one call:
//
//     XmModule m = xm_module("song", 8);                  // name, channels
//     int p = xm_add_pattern(m, 64);                       // 64 empty rows
//     xm_event(m, p, 0, 0) = {XM_NOTE_C4, 1, 0, 0, 0};     // row 0, channel 0: C-4, instrument 1
//     m.orders = {p};
//     XmInstrument& ins = xm_add_instrument(m, "kick");
//     ins.samples.push_back(xm_sample_from_floats("kick", wave, 44100.0f, 261.63f));
//     xm_write_file(m, "song.xm", &error);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Note numbers as stored in a pattern: 1 = C-0 ... 96 = B-7, 97 = key off.
constexpr uint8_t XM_NOTE_C4 = 49;
constexpr uint8_t XM_NOTE_OFF = 97;
constexpr int XM_MAX_CHANNELS = 32;
constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_INSTRUMENTS = 128;
constexpr int XM_MAX_ROWS = 256;
constexpr int XM_MAX_ENVELOPE_POINTS = 12;

// Effect numbers of the effect column (the hex letter of a tracker: 0..F, then G = 16 ...).
enum XmEffect : uint8_t {
    XM_FX_ARPEGGIO = 0x0,
    XM_FX_PORTA_UP = 0x1,
    XM_FX_PORTA_DOWN = 0x2,
    XM_FX_TONE_PORTA = 0x3,
    XM_FX_VIBRATO = 0x4,
    XM_FX_TONE_PORTA_VOLSLIDE = 0x5,
    XM_FX_VIBRATO_VOLSLIDE = 0x6,
    XM_FX_TREMOLO = 0x7,
    XM_FX_PANNING = 0x8,
    XM_FX_SAMPLE_OFFSET = 0x9,
    XM_FX_VOLSLIDE = 0xA,
    XM_FX_POSITION_JUMP = 0xB,
    XM_FX_SET_VOLUME = 0xC,
    XM_FX_PATTERN_BREAK = 0xD,
    XM_FX_EXTENDED = 0xE,   // parameter high nibble: sub-command (0xD0 | n: note delay n ticks)
    XM_FX_SPEED_BPM = 0xF,  // below 0x20 ticks per row, from 0x20 on BPM
    XM_FX_GLOBAL_VOLUME = 0x10,
    XM_FX_GLOBAL_VOLSLIDE = 0x11,
    XM_FX_KEY_OFF = 0x14,
    XM_FX_ENVELOPE_POS = 0x15,
    XM_FX_PANNING_SLIDE = 0x19,
    XM_FX_MULTI_RETRIG = 0x1B,
    XM_FX_TREMOR = 0x1D,
};

// Volume column values.
constexpr uint8_t xm_vol(int v) { return uint8_t(0x10 + (v < 0 ? 0 : v > 64 ? 64 : v)); }
constexpr uint8_t XM_VOL_PAN = 0xC0;         // | 0..15
constexpr uint8_t XM_VOL_TONE_PORTA = 0xF0;  // | 0..15

// One cell of a pattern; a zero field is "nothing" and is left out of the packed data.
struct XmEvent {
    uint8_t note = 0;        // 0 none, 1..96, 97 key off
    uint8_t instrument = 0;  // 0 none, 1..128
    uint8_t volume = 0;      // volume column, 0 none
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct XmPattern {
    int rows = 64;
    std::vector<XmEvent> events;  // rows x channels, row after row
};

// Envelope of up to 12 points (x in ticks, rising; y 0..64). Point indices for sustain and
// loop; -1 leaves that feature off.
struct XmEnvelope {
    std::vector<std::array<uint16_t, 2>> points;
    int sustain = -1;
    int loop_start = -1;
    int loop_end = -1;
};

enum XmLoop : uint8_t { XM_LOOP_NONE = 0, XM_LOOP_FORWARD = 1, XM_LOOP_PINGPONG = 2 };

struct XmSample {
    std::string name;
    std::vector<int16_t> data;  // sample values (8-bit samples keep them in -128..127)
    bool sixteen_bit = true;
    XmLoop loop = XM_LOOP_NONE;
    uint32_t loop_start = 0;  // in sample values, not bytes
    uint32_t loop_length = 0;
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct XmInstrument {
    std::string name;
    std::vector<XmSample> samples;
    std::array<uint8_t, 96> note_sample{};  // sample index per note
    XmEnvelope volume_envelope;             // empty: off
    XmEnvelope panning_envelope;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    uint16_t fadeout = 0;
};

struct XmModule {
    std::string name;
    std::string tracker = "retrace-data";
    int channels = 8;
    int restart = 0;
    bool linear = true;
    int tempo = 6;  // ticks per row
    int bpm = 125;
    std::vector<uint8_t> orders;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

XmModule xm_module(const std::string& name, int channels);
// Appends an empty pattern of `rows` rows and returns its index.
int xm_add_pattern(XmModule& m, int rows);
// The cell at row `row`, channel `channel` of pattern `pattern` (indices checked by assert).
XmEvent& xm_event(XmModule& m, int pattern, int row, int channel);
XmInstrument& xm_add_instrument(XmModule& m, const std::string& name);

// Relative note and finetune for a sample recorded at `rate` samples per second whose tone is
// `tone_hz`, so that note C-4 sounds at `c4_hz`.
void xm_tune_sample(XmSample& s, double rate, double tone_hz, double c4_hz = 261.6256);
// A 16-bit sample from floats in -1..1 (clamped), tuned as above. No loop.
XmSample xm_sample_from_floats(const std::string& name, const std::vector<float>& wave, double rate,
                               double tone_hz, double c4_hz = 261.6256);

// The module's bytes, or an empty vector with a message in *error when a field is out of range.
std::vector<uint8_t> xm_write(const XmModule& m, std::string* error);
bool xm_write_file(const XmModule& m, const std::string& path, std::string* error);
