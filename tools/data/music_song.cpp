// "ilvano.xm": a 1990s-style tune in A minor around 128 BPM, in sections cut to the show's
// segments. The song is written bar by bar into one long grid of rows; each bar becomes a
// pattern whose first row sets the BPM that keeps the bar on the show's clock, and identical
// bars share a pattern.
#include "music_song.h"

#include "music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

const std::vector<int> SONG_SECTION_FRAMES = {0, 1041, 1402, 1763, 3203, 4164, 6245, 8485, 9686, 10087, 10287};

namespace {

enum Channel {
    CH_SYNC = SONG_SYNC_CHANNEL,
    CH_KICK,
    CH_SNARE,
    CH_HAT,
    CH_PERC,
    CH_BASS,
    CH_PAD1,
    CH_PAD2,
    CH_PAD3,
    CH_LEAD,
    CH_ECHO,
    CH_ARP,
    CH_ARP_ECHO,
    CH_STAB,
    CH_FX,
    CH_HARM,
};
static_assert(CH_HARM + 1 == SONG_CHANNELS);

// Pattern note from a tracker name: "C-4", "G#5".
int note(const std::string& s)
{
    static const int semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int n = semitone[s[0] - 'A'];
    if (s[1] == '#')
        n += 1;
    return (s[2] - '0') * 12 + n + 1;
}

struct Chord {
    const char* name;
    const char* voicing[3];  // pad voices, around A-3..F-4
    const char* root;        // bass root, octave 1
    bool major;
};

const Chord CHORDS[] = {
    {"Am", {"A-3", "C-4", "E-4"}, "A-1", false},
    {"F", {"A-3", "C-4", "F-4"}, "F-1", true},
    {"C", {"G-3", "C-4", "E-4"}, "C-2", true},
    {"G", {"G-3", "B-3", "D-4"}, "G-1", true},
    {"Em", {"G-3", "B-3", "E-4"}, "E-1", false},
    {"Dm", {"A-3", "D-4", "F-4"}, "D-2", false},
    {"E", {"G#3", "B-3", "E-4"}, "E-1", true},
};

const Chord& chord(const std::string& name)
{
    for (const Chord& c : CHORDS)
        if (name == c.name)
            return c;
    std::abort();
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

struct Song {
    std::vector<XmEvent> cells;  // rows x channels
    std::vector<int> bar_rows;   // length of every bar
    std::vector<int> section_first_bar;
    int rows = 0;
    int restart_row = -1;        // where the song goes back to after its end
    bool pads_sounding = false;

    XmEvent& at(int row, int ch)
    {
        if (size_t(row + 1) * SONG_CHANNELS > cells.size())
            cells.resize(size_t(row + 1) * SONG_CHANNELS);
        return cells[size_t(row) * SONG_CHANNELS + size_t(ch)];
    }
    int bar(int len)
    {
        int start = rows;
        bar_rows.push_back(len);
        rows += len;
        at(rows - 1, 0);
        return start;
    }
    void section() { section_first_bar.push_back(int(bar_rows.size())); }
};

// Every volume is scaled by this, sixteenths: the mix's headroom.
constexpr int MIX_SIXTEENTHS = 15;

void put(Song& s, int row, int ch, int n, int ins, int vol, int pan = -1)
{
    XmEvent& e = s.at(row, ch);
    e.note = uint8_t(n);
    e.instrument = uint8_t(ins);
    e.volume = vol >= 0 ? xm_vol(vol * MIX_SIXTEENTHS / 16) : 0;
    if (pan >= 0) {
        e.effect = XM_FX_PANNING;
        e.param = uint8_t(pan);
    }
}

void off(Song& s, int row, int ch)
{
    XmEvent& e = s.at(row, ch);
    e = XmEvent{};
    e.note = XM_NOTE_OFF;
}

// A line of notes, one word a row: "A-4", "." (nothing), "==" (key off).
void line(Song& s, int row, int ch, int ins, const std::string& text, int vol, int pan = -1)
{
    int r = row;
    for (const std::string& w : words(text)) {
        if (w == "==")
            off(s, r, ch);
        else if (w != ".")
            put(s, r, ch, note(w), ins, vol, pan);
        ++r;
    }
}

// The same line three rows later, quieter and to one side: the tracker's echo.
void echo_line(Song& s, int row, int ch, int ins, const std::string& text, int vol, int pan, int delay = 3)
{
    line(s, row + delay, ch, ins, text, vol, pan);
}

// Hits, one character a row: 'X' accent, 'x' normal, 'o' ghost, '.' nothing.
void hits(Song& s, int row, int ch, int ins, const std::string& pattern, int vol, int n = XM_NOTE_C4)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '.')
            continue;
        int v = c == 'X' ? std::min(64, vol * 5 / 4) : c == 'o' ? vol * 1 / 2 : vol;
        put(s, row + int(i), ch, n, ins, v);
    }
}

// A rising snare roll over `len` rows, 16ths then every row.
void roll(Song& s, int row, int len, int from_vol, int to_vol)
{
    for (int i = 0; i < len; ++i) {
        int v = from_vol + (to_vol - from_vol) * i / std::max(1, len - 1);
        put(s, row + i, CH_SNARE, XM_NOTE_C4, SYN_SNARE, v);
    }
}

// --- parts --------------------------------------------------------------------------------

const int PAN_LEFT = 0x48, PAN_RIGHT = 0xB8, PAN_CENTRE = 0x80;

// Pad chords. While the pads sound, a chord change is a note without instrument and with an
// instant tone portamento (3FF): the voices move to the new chord without restarting their
// envelopes, so the pads do not dip at every bar.
void pad(Song& s, int row, const Chord& c, int vol)
{
    const int ch[3] = {CH_PAD1, CH_PAD2, CH_PAD3};
    const int pan[3] = {0x40, PAN_CENTRE, 0xC0};
    bool legato = s.pads_sounding && row != s.restart_row;
    for (int i = 0; i < 3; ++i) {
        if (!legato) {
            put(s, row, ch[i], note(c.voicing[i]), SYN_PAD, vol, pan[i]);
            continue;
        }
        XmEvent& e = s.at(row, ch[i]);
        e = XmEvent{uint8_t(note(c.voicing[i])), 0, xm_vol(vol * MIX_SIXTEENTHS / 16), XM_FX_TONE_PORTA, 0xFF};
    }
    s.pads_sounding = true;
}

void pad_off(Song& s, int row)
{
    for (int ch : {CH_PAD1, CH_PAD2, CH_PAD3})
        off(s, row, ch);
    s.pads_sounding = false;
}

// Bass figures, one character a row: 'r' root, 'R' root an octave up, 'f' the fifth, '.' rest.
void bass(Song& s, int row, const Chord& c, const std::string& figure, int vol)
{
    int root = note(c.root);
    if (root < note("C-1") + 4)
        root += 12;  // keep the lowest roots out of the mud
    for (size_t i = 0; i < figure.size(); ++i) {
        char f = figure[i];
        if (f == '.')
            continue;
        int n = f == 'r' ? root : f == 'R' ? root + 12 : root + 7;
        int v = (i % 4 == 0) ? vol : vol * 7 / 8;
        put(s, row + int(i), CH_BASS, n + 12, SYN_BASS, v);
    }
}

const char* BASS_OCTAVES = "r.R.r.R.r.R.r.R.";
const char* BASS_DRIVE = "r.RrR.rRr.RrR.rR";
const char* BASS_OFFBEAT = "..R...R...R.r.R.";

void sub(Song& s, int row, const Chord& c, int vol) { put(s, row, CH_BASS, note(c.root) + 12, SYN_SUB, vol); }

// Sixteenth-note arpeggio over the chord, two octaves up from the pad voicing, with an echo.
void arp(Song& s, int row, const Chord& c, int len, int vol, bool echo, int octave = 12)
{
    int t[4] = {note(c.voicing[0]) + octave, note(c.voicing[1]) + octave, note(c.voicing[2]) + octave,
                note(c.voicing[0]) + octave + 12};
    static const int order[16] = {0, 1, 2, 3, 2, 1, 2, 3, 0, 1, 2, 3, 2, 3, 1, 2};
    for (int i = 0; i < len; ++i) {
        put(s, row + i, CH_ARP, t[order[i % 16]], SYN_ARP, i % 4 == 0 ? vol : vol * 3 / 4, PAN_RIGHT);
        if (echo && i % 2 == 0)
            put(s, row + i + 3, CH_ARP_ECHO, t[order[i % 16]], SYN_ARP,
                vol * 2 / 5, PAN_LEFT);
    }
}

void stab(Song& s, int row, const Chord& c, const std::string& pattern, int vol)
{
    int root = note(c.voicing[0]);
    // The stab sample holds a whole chord on its note: play it on the chord's root.
    static const int semis_below[7] = {0, 4, 7, 0, 3, 7, 4};  // voicing[0] is not always the root
    int idx = int(&c - CHORDS);
    root -= semis_below[idx];
    hits(s, row, CH_STAB, c.major ? SYN_STAB_MAJOR : SYN_STAB_MINOR, pattern, vol, root + 12);
}

// Drum kits, one string a channel.
struct Kit {
    const char* kick;
    const char* snare;
    int snare_ins;
    const char* hat;
    const char* open;
};
const Kit KIT_FULL = {"x...x...x...x...", "....x.......x...", SYN_CLAP, "o.x.o.x.o.x.o.xo", "..x...x...x...x."};
const Kit KIT_VERSE = {"x...x...x...x...", "....x.......x..o", SYN_CLAP, "o.x.o.x.o.x.o.x.", "................"};
const Kit KIT_LIGHT = {"x.......x.......", "....x.......x...", SYN_SNARE, "..x...x...x...x.", "................"};
const Kit KIT_BREAK = {"x..x..x...x.x...", "....x.......x...", SYN_SNARE, "o.x.o.x.o.x.o.x.", "..........x....."};

void drums(Song& s, int row, const Kit& k, int len, int vol = 64)
{
    auto cut = [len](const char* p) { return std::string(p).substr(0, size_t(len)); };
    hits(s, row, CH_KICK, SYN_KICK, cut(k.kick), vol);
    hits(s, row, CH_SNARE, k.snare_ins, cut(k.snare), vol * 7 / 8);
    hits(s, row, CH_HAT, SYN_HAT, cut(k.hat), vol / 2);
    hits(s, row, CH_PERC, SYN_OPEN_HAT, cut(k.open), vol * 2 / 5);
}

// A tom fill that walks down from `top`, two or three semitones a hit, hi to floor.
void toms(Song& s, int row, const std::string& pattern, int vol, int top)
{
    int n = top, step = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '.')
            continue;
        put(s, row + int(i), CH_PERC, n, SYN_TOM, vol);
        n -= step++ % 2 ? 3 : 2;
    }
}

void crash(Song& s, int row, int vol = 50) { put(s, row, CH_PERC, XM_NOTE_C4, SYN_CRASH, vol); }

// The sync channel: flare hits (20) answered by ticks (19), reversals and pushes (21).
void flare(Song& s, int row, int n, int vol = 40) { put(s, row, CH_SYNC, n, SYN_GLITTER, vol); }
void tick(Song& s, int row, int vol = 18) { put(s, row, CH_SYNC, note("A-4"), SYN_TICK, vol); }
void zap(Song& s, int row, int n = XM_NOTE_C4, int vol = 34) { put(s, row, CH_SYNC, n, SYN_ZAP, vol); }

// A diatonic third below in A minor (G# counts as G): the harmony under a lead.
int third_below(int n)
{
    static const int scale[7] = {0, 2, 3, 5, 7, 8, 10};  // from A
    int from_a = n - note("A-0");
    int oct = from_a / 12, pc = from_a % 12;
    int deg = 0;
    for (int i = 0; i < 7; ++i)
        if (scale[i] <= pc)
            deg = i;
    int d = deg - 2;
    if (d < 0) {
        d += 7;
        --oct;
    }
    return note("A-0") + oct * 12 + scale[d];
}

void melody(Song& s, int row, int ins, const std::vector<std::string>& bars, int vol, bool echo,
            int harmony_ins = 0, int harmony_vol = 0)
{
    for (size_t b = 0; b < bars.size(); ++b) {
        int r = row + int(b) * 16;
        line(s, r, CH_LEAD, ins, bars[b], vol);
        if (echo)
            echo_line(s, r, CH_ECHO, ins, bars[b], vol * 2 / 5, PAN_LEFT);
        if (harmony_ins) {
            int i = 0;
            for (const std::string& w : words(bars[b])) {
                if (w == "==")
                    off(s, r + i, CH_HARM);
                else if (w != ".")
                    put(s, r + i, CH_HARM, third_below(note(w)), harmony_ins, harmony_vol, PAN_RIGHT);
                ++i;
            }
        }
    }
}

// --- the tune ---------------------------------------------------------------------------------

const std::vector<std::string> VERSE = {
    "E-5 . E-5 . A-5 . . G-5 . . E-5 . D-5 . E-5 .",
    ". . C-5 . . . A-4 . C-5 . D-5 . C-5 . A-4 .",
    "G-4 . . . C-5 . . E-5 . . G-5 . F-5 . E-5 .",
    "D-5 . . . . . B-4 . D-5 . . . G-5 . . ==",
    "E-5 . E-5 . A-5 . . G-5 . . E-5 . D-5 . E-5 .",
    ". . F-5 . . . E-5 . C-5 . . . A-4 . C-5 .",
    "D-5 . . . B-4 . . D-5 . . G-5 . F-5 . D-5 .",
    "E-5 . . . . . . . G#4 . . . B-4 . . ==",
};
const char* VERSE_CHORDS[8] = {"Am", "F", "C", "G", "Am", "F", "G", "E"};

const std::vector<std::string> CHORUS = {
    "A-5 . . . G-5 . . . F-5 . . E-5 . . F-5 .",
    "G-5 . . . . . D-5 . . . G-5 . B-5 . A-5 .",
    "G-5 . . . E-5 . . . B-4 . . E-5 . . G-5 .",
    "A-5 . . . . . . . E-5 . G-5 . A-5 . C-6 .",
    "C-6 . . . A-5 . . . F-5 . . A-5 . . C-6 .",
    "B-5 . . . G-5 . . . D-5 . . G-5 . . B-5 .",
    "G#5 . . . . . E-5 . . . B-4 . . . D-5 .",
    "C-5 . . . . . B-4 . A-4 . . . . . == .",
};
const char* CHORUS_CHORDS[8] = {"F", "G", "Em", "Am", "F", "G", "E", "Am"};

const std::vector<std::string> BREAKDOWN = {
    "F-5 . . . E-5 . D-5 . . . A-4 . . . . .",
    "C-5 . . . B-4 . A-4 . . . E-4 . . . . .",
    "A-4 . . . C-5 . F-5 . . . E-5 . D-5 . C-5 .",
    "B-4 . . . . . G#4 . . . E-4 . . . . .",
    "F-5 . . . E-5 . D-5 . . . A-5 . . . G-5 .",
    "E-5 . . . . . C-5 . D-5 . E-5 . . . . .",
    "F-5 . . . E-5 . C-5 . . . A-4 . . . . .",
};
const char* BREAKDOWN_CHORDS[7] = {"Dm", "Am", "F", "E", "Dm", "Am", "F"};

// Segment 1: flares over the first picture. Pads and bells; every flare on a beat.
void intro(Song& s)
{
    s.section();
    const char* chords[8] = {"Am", "F", "C", "G", "Am", "F", "G", "E"};
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, b < 4 ? 30 : 38);
        int hi[4] = {note(c.voicing[0]) + 24, note(c.voicing[1]) + 24, note(c.voicing[2]) + 24,
                     note(c.voicing[1]) + 24};
        if (b < 4) {
            flare(s, r, hi[2], 34);
            tick(s, r + 4);
            flare(s, r + 8, hi[0], 30);
            tick(s, r + 12);
        } else {
            for (int q = 0; q < 4; ++q) {
                flare(s, r + q * 4, hi[q], q == 0 ? 40 : 32);
                tick(s, r + q * 4 + 2);
            }
            sub(s, r, c, 44);
            put(s, r, CH_HARM, note(c.voicing[2]), SYN_CHOIR, 30, PAN_CENTRE);
            arp(s, r, c, 16, 10 + (b - 4) * 5, true);
        }
        if (b >= 6)
            hits(s, r, CH_HAT, SYN_HAT, "oooxoooxoooxooox", b == 6 ? 14 : 22);
    }
    put(s, 6 * 16, CH_FX, XM_NOTE_C4, SYN_RISER, 40);
    hits(s, 7 * 16 + 8, CH_KICK, SYN_KICK, "x...x...", 40);
    roll(s, 7 * 16 + 8, 8, 14, 40);
}

// Segment 2: into the cave. Drums and bass arrive.
void cave_in(Song& s)
{
    s.section();
    const char* chords[3] = {"Am", "F", "E"};
    for (int b = 0; b < 3; ++b) {
        int len = b < 2 ? 16 : 12;
        int r = s.bar(len);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, 34);
        drums(s, r, KIT_VERSE, len);
        bass(s, r, c, std::string(BASS_OCTAVES).substr(0, size_t(len)), 46);
        if (b == 0) {
            crash(s, r);
            off(s, r, CH_HARM);
        }
        if (b == 2)
            roll(s, r + 4, 8, 20, 48);
    }
}

// Segment 3: the tunnel. Arpeggios at full tilt; every zap runs the tunnel backwards.
void tunnel(Song& s)
{
    s.section();
    const char* chords[3] = {"F", "G", "E"};
    for (int b = 0; b < 3; ++b) {
        int len = b < 2 ? 16 : 12;
        int r = s.bar(len);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, 34);
        drums(s, r, KIT_FULL, len);
        bass(s, r, c, std::string(BASS_DRIVE).substr(0, size_t(len)), 46);
        arp(s, r, c, len, 30, true);
        if (b == 0)
            crash(s, r);
        if (b < 2) {
            zap(s, r + 4, note("E-4"));
            tick(s, r + 8);
            zap(s, r + 12, note("C-4"));
            tick(s, r + 14);
        } else {
            zap(s, r, note("G-4"));
            tick(s, r + 4);
            zap(s, r + 8, note("C-4"));
            tick(s, r + 11);
        }
    }
}

// Segment 4: the cave, first verse and a rise.
void verse(Song& s)
{
    s.section();
    int first = s.rows;
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(VERSE_CHORDS[b]);
        pad(s, r, c, 30);
        drums(s, r, b == 0 ? KIT_LIGHT : KIT_VERSE, 16);
        bass(s, r, c, BASS_OCTAVES, 46);
        if (b >= 4)
            arp(s, r, c, 16, 16, false);
    }
    crash(s, first);
    melody(s, first, SYN_LEAD, VERSE, 44, true);
    const char* pre[3] = {"F", "G", "E"};
    const std::vector<std::string> pre_lead = {
        "A-4 . C-5 . F-5 . C-5 . A-5 . G-5 . F-5 . C-5 .",
        "B-4 . D-5 . G-5 . D-5 . B-5 . A-5 . G-5 . D-5 .",
        "E-5 . . . G#5 . . . B-5 . . . == . . .",
    };
    int pre_first = s.rows;
    for (int b = 0; b < 3; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(pre[b]);
        pad(s, r, c, 36);
        if (b < 2) {
            drums(s, r, KIT_FULL, 16);
            bass(s, r, c, BASS_DRIVE, 46);
        } else {
            drums(s, r, KIT_FULL, 8);
            bass(s, r, c, "r.R.r.R.", 46);
            roll(s, r, 16, 16, 50);
        }
        arp(s, r, c, 16, 22, true);
    }
    crash(s, pre_first, 40);
    melody(s, pre_first, SYN_SAW_LEAD, pre_lead, 40, true);
    put(s, pre_first + 16, CH_FX, XM_NOTE_C4, SYN_RISER, 36);
}

// Segment 5: flares over the second picture. The breakdown: no kick, e-piano and choir,
// a bell on every beat.
void breakdown(Song& s)
{
    s.section();
    int first = s.rows;
    for (int b = 0; b < 7; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(BREAKDOWN_CHORDS[b]);
        pad(s, r, c, 40);
        sub(s, r, c, 46);
        put(s, r, CH_HARM, note(c.voicing[2]), SYN_CHOIR, 32, PAN_CENTRE);
        int hi[4] = {note(c.voicing[2]) + 24, note(c.voicing[0]) + 24, note(c.voicing[1]) + 24,
                     note(c.voicing[0]) + 24};
        for (int q = 0; q < 4; ++q) {
            flare(s, r + q * 4, hi[q], q == 0 ? 40 : 30);
            tick(s, r + q * 4 + 2);
        }
        if (b >= 4)
            hits(s, r, CH_PERC, SYN_RIDE, "x...x...x...x...", 26);
        if (b >= 2)
            hits(s, r, CH_HAT, SYN_HAT, "..x...x...x...x.", 14 + b * 2);
    }
    off(s, first, CH_LEAD);
    off(s, first, CH_ECHO);
    off(s, first, CH_ARP);
    crash(s, first, 44);
    melody(s, first, SYN_PIANO, BREAKDOWN, 48, true);
    put(s, first + 5 * 16, CH_FX, XM_NOTE_C4, SYN_RISER, 38);
    int r = s.bar(8);
    const Chord& e = chord("E");
    pad(s, r, e, 42);
    line(s, r, CH_LEAD, SYN_PIANO, "G#4 . . . B-4 . . .", 48);
    for (int i = 0; i < 8; i += 2) {
        flare(s, r + i, note("E-6") + (i == 4 ? 4 : 0), 36);
        tick(s, r + i + 1);
    }
    roll(s, r, 8, 24, 54);
    hits(s, r, CH_KICK, SYN_KICK, "x...x.x.", 50);
}

// Segment 6: the tunnel with the credits. The chorus twice; zaps at the ends of phrases.
void chorus(Song& s, int times, bool tunnel_zaps)
{
    for (int t = 0; t < times; ++t) {
        int first = s.rows;
        for (int b = 0; b < 8; ++b) {
            int r = s.bar(16);
            const Chord& c = chord(CHORUS_CHORDS[b]);
            pad(s, r, c, 34);
            drums(s, r, KIT_FULL, 16);
            bass(s, r, c, b % 2 ? BASS_DRIVE : BASS_OCTAVES, 46);
            stab(s, r, c, "x.....x...x.....", 40);
            arp(s, r, c, 16, 18, true);
            if (tunnel_zaps && (b % 2 == 1 || t > 0) && !(t == times - 1 && b == 7)) {
                zap(s, r + 12, note("C-4") + (b % 4 == 1 ? 0 : 3));
                tick(s, r + 16);
            }
        }
        crash(s, first);
        if (t == 0)
            melody(s, first, SYN_LEAD, CHORUS, 46, true);
        else
            melody(s, first, SYN_SAW_LEAD, CHORUS, 44, true, SYN_LEAD, 30);
        if (tunnel_zaps && t == times - 1) {
            int r = first + 7 * 16;
            zap(s, r + 8, note("G-4"));
            zap(s, r + 12, note("C-4"));
            roll(s, r + 8, 8, 24, 50);
        }
    }
}

// Segment 7: the cave again, pushed ahead on every zap. Second verse, then a stab break.
void verse_two(Song& s)
{
    s.section();
    int first = s.rows;
    tick(s, first);
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(VERSE_CHORDS[b]);
        pad(s, r, c, 32);
        drums(s, r, KIT_FULL, 16);
        bass(s, r, c, BASS_OCTAVES, 46);
        arp(s, r, c, 16, 20, true);
        if (b % 2 == 1) {
            zap(s, r + 4, note("E-4"));
            tick(s, r + 5);
            zap(s, r + 12, note("C-4"));
            tick(s, r + 13);
        }
    }
    crash(s, first);
    melody(s, first, SYN_SAW_LEAD, VERSE, 42, true, SYN_LEAD, 28);
    const char* chords[8] = {"Am", "F", "C", "G", "Am", "F", "C", "E"};
    const std::vector<std::string> bells = {
        "A-5 . . . . . . . E-6 . . . C-6 . . .",
        "A-5 . . . C-6 . . . F-6 . . . E-6 . . .",
        "G-5 . . . . . . . E-6 . . . C-6 . . .",
        "D-6 . . . B-5 . . . G-5 . . . . . . .",
    };
    int brk = s.rows;
    off(s, brk, CH_LEAD);
    off(s, brk, CH_ECHO);
    off(s, brk, CH_HARM);
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, 30);
        drums(s, r, KIT_BREAK, 16);
        bass(s, r, c, BASS_OFFBEAT, 48);
        stab(s, r, c, "x..x..x...x.x...", 46);
        line(s, r, CH_ARP_ECHO, SYN_BELL, bells[size_t(b % 4)], 30, PAN_LEFT);
        zap(s, r + 3, note("G-4") - (b % 2) * 5);
        tick(s, r + 4);
        zap(s, r + 10, note("C-4"));
        tick(s, r + 11);
    }
    crash(s, brk, 44);
    int r = s.bar(16);
    const Chord& e = chord("E");
    pad(s, r, e, 36);
    hits(s, r, CH_KICK, SYN_KICK, "x...x...x.......", 60);
    toms(s, r, "........x.x.x.xx", 48, note("A-3"));
    roll(s, r, 8, 20, 40);
    bass(s, r, e, "r.R.r.R.r.......", 46);
    put(s, r + 12, CH_FX, note("C-5"), SYN_ZAP, 30);
}

// Segment 8: the second scene. The chorus with everything, then a fill.
void finale(Song& s)
{
    s.section();
    int first = s.rows;
    chorus(s, 1, false);
    for (int b = 0; b < 8; ++b) {
        const Chord& c = chord(CHORUS_CHORDS[b]);
        put(s, first + b * 16, CH_FX, note(c.voicing[2]) + 12, SYN_CHOIR, 30, PAN_CENTRE);
    }
    melody(s, first, SYN_SAW_LEAD, CHORUS, 46, true, SYN_LEAD, 28);
    int r = s.bar(16);
    const Chord& a = chord("Am");
    pad(s, r, a, 34);
    off(s, r, CH_FX);
    off(s, r, CH_HARM);
    hits(s, r, CH_KICK, SYN_KICK, "x...x...x...x...", 60);
    toms(s, r, "x.x.x.x.xxxx....", 48, note("C-4"));
    roll(s, r + 8, 8, 24, 50);
    bass(s, r, a, "r.R.r.R.r.R.rRrR", 46);
    line(s, r, CH_LEAD, SYN_SAW_LEAD, "E-5 . . . C-5 . . . A-4 . . . == . . .", 40);
}

// Segment 9: under the third picture. Quiet: e-piano over pads.
void interlude(Song& s)
{
    s.section();
    const char* chords[3] = {"Dm", "F", "E"};
    const std::vector<std::string> keys = {
        "D-5 . F-5 . A-5 . D-6 . A-5 . F-5 . D-5 . A-4 .",
        "C-5 . F-5 . A-5 . C-6 . A-5 . F-5 . C-5 . A-4 .",
        "B-4 . E-5 . G#5 . B-5 . G#5 . E-5 . B-4 . G#4 .",
    };
    int first = s.rows;
    for (int b = 0; b < 3; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, 40);
        sub(s, r, c, 40);
        put(s, r, CH_HARM, note(c.voicing[1]) + 12, SYN_CHOIR, 28, PAN_CENTRE);
        line(s, r, CH_ARP, SYN_PIANO, keys[size_t(b)], 34, PAN_RIGHT);
        echo_line(s, r, CH_ARP_ECHO, SYN_PIANO, keys[size_t(b)], 14, PAN_LEFT);
        hits(s, r, CH_HAT, SYN_HAT, "..x...x...x...x.", 12);
    }
    off(s, first, CH_LEAD);
    off(s, first, CH_ECHO);
    off(s, first, CH_STAB);
    crash(s, first, 36);
    line(s, first, CH_LEAD, SYN_LEAD, "A-5 . . . . . . . . . . . . . . . "
                                      "A-5 . . . . . . . C-6 . . . . . . . "
                                      "B-5 . . . . . . . . . . . == . . .", 34);
    put(s, first + 16, CH_FX, XM_NOTE_C4, SYN_RISER, 40);
}

// Segment 10: the last picture. A roll that the flares join, then the closing hit.
void build(Song& s)
{
    s.section();
    int r = s.bar(16);
    s.bar(8);  // the roll runs on over both bars
    const Chord& e = chord("E");
    pad(s, r, e, 44);
    hits(s, r, CH_KICK, SYN_KICK, "x...x...x...x...x.x.x.xx", 58);
    roll(s, r, 24, 20, 60);
    bass(s, r, e, "r.r.r.r.r.r.r.r.R.R.R.RR", 44);
    arp(s, r, e, 24, 24, true);
    const int sparkle[8] = {note("E-6"), note("G#5"), note("B-5"), note("E-6"), note("G#6"), note("B-6"),
                            note("E-6"), note("B-6")};
    for (int i = 8; i < 24; i += 2)
        flare(s, r + i, sparkle[(i - 8) / 2], 26 + i);
}

// Segment 11 and the tail: the closing hit on a flare, the chord rings, a fill leads back to
// the first verse (the restart position).
void ending(Song& s)
{
    s.section();
    int r = s.bar(16);
    const Chord& a = chord("Am");
    flare(s, r, note("A-6"), 48);
    crash(s, r, 56);
    put(s, r, CH_KICK, XM_NOTE_C4, SYN_KICK, 64);
    put(s, r, CH_BASS, note("A-2"), SYN_SUB, 50);
    pad(s, r, a, 44);
    put(s, r, CH_HARM, note("E-5"), SYN_CHOIR, 34, PAN_CENTRE);
    stab(s, r, a, "x", 40);
    put(s, r, CH_LEAD, note("A-5"), SYN_SAW_LEAD, 40);
    put(s, r, CH_ECHO, note("E-5"), SYN_LEAD, 26, PAN_LEFT);
    off(s, r, CH_ARP);
    off(s, r + 12, CH_LEAD);
    off(s, r + 12, CH_ECHO);
    int r2 = s.bar(16);
    line(s, r2, CH_ARP, SYN_BELL, "A-5 . . . E-6 . . . C-6 . . . A-5 . . .", 26, PAN_RIGHT);
    off(s, r2 + 8, CH_HARM);
    off(s, r2 + 8, CH_BASS);
    int r3 = s.bar(16);
    pad_off(s, r3);
    hits(s, r3, CH_KICK, SYN_KICK, "x.......x.......", 56);
    toms(s, r3, "....x.x.x.x.xxxx", 50, note("C-4"));
    roll(s, r3 + 8, 8, 20, 48);
    tick(s, r3);
}

// Per bar, the integer BPM that brings the bar's end closest to the show's clock: the
// sections' targets are the segment starts, evenly spread over each section's rows.
std::vector<int> bar_tempi(const Song& s)
{
    std::vector<int> bpm(s.bar_rows.size(), 128);
    double t = 0.0;
    int sections = int(s.section_first_bar.size());
    for (int k = 0; k < sections; ++k) {
        int b0 = s.section_first_bar[size_t(k)];
        int b1 = k + 1 < sections ? s.section_first_bar[size_t(k + 1)] : int(s.bar_rows.size());
        bool timed = k + 1 < int(SONG_SECTION_FRAMES.size());
        double t0 = double(SONG_SECTION_FRAMES[size_t(k)]) / SONG_FRAME_RATE;
        double t1 = timed ? double(SONG_SECTION_FRAMES[size_t(k + 1)]) / SONG_FRAME_RATE : 0.0;
        int rows = 0;
        for (int b = b0; b < b1; ++b)
            rows += s.bar_rows[size_t(b)];
        int done = 0;
        for (int b = b0; b < b1; ++b) {
            int len = s.bar_rows[size_t(b)];
            done += len;
            int best = 128;
            if (timed) {
                double target = t0 + (t1 - t0) * done / rows;
                double best_err = 1e9;
                for (int v = 110; v <= 150; ++v) {
                    double err = std::fabs(t + len * 6 * 2.5 / v - target);
                    if (err < best_err) {
                        best_err = err;
                        best = v;
                    }
                }
            }
            bpm[size_t(b)] = best;
            t += len * 6 * 2.5 / best;
        }
    }
    return bpm;
}

} // namespace

XmModule song_module()
{
    Song s;
    intro(s);
    cave_in(s);
    tunnel(s);
    int restart_bar = int(s.bar_rows.size());
    s.restart_row = s.rows;
    verse(s);
    breakdown(s);
    s.section();
    chorus(s, 2, true);
    verse_two(s);
    finale(s);
    interlude(s);
    build(s);
    ending(s);

    XmModule m = xm_module("ilvano", SONG_CHANNELS);
    m.tracker = "retrace-data";
    m.tempo = 6;
    std::vector<int> bpm = bar_tempi(s);
    m.bpm = bpm[0];
    for (int i = 1; i <= SYN_COUNT; ++i)
        m.instruments.push_back(synth_instrument(i));

    int row = 0;
    for (size_t b = 0; b < s.bar_rows.size(); ++b) {
        int len = s.bar_rows[b];
        XmPattern p;
        p.rows = len;
        p.events.assign(s.cells.begin() + long(row) * SONG_CHANNELS,
                        s.cells.begin() + long(row + len) * SONG_CHANNELS);
        // The bar's tempo goes into the first free effect column of its first row.
        for (int ch = SONG_CHANNELS - 1; ch >= 1; --ch) {
            XmEvent& e = p.events[size_t(ch)];
            if (e.effect == 0 && e.param == 0) {
                e.effect = XM_FX_SPEED_BPM;
                e.param = uint8_t(bpm[b]);
                break;
            }
        }
        int index = -1;
        for (size_t q = 0; q < m.patterns.size(); ++q)
            if (m.patterns[q].rows == p.rows &&
                std::equal(p.events.begin(), p.events.end(), m.patterns[q].events.begin(),
                           [](const XmEvent& x, const XmEvent& y) {
                               return x.note == y.note && x.instrument == y.instrument &&
                                      x.volume == y.volume && x.effect == y.effect && x.param == y.param;
                           }))
                index = int(q);
        if (index < 0) {
            m.patterns.push_back(std::move(p));
            index = int(m.patterns.size()) - 1;
        }
        m.orders.push_back(uint8_t(index));
        row += len;
    }
    m.restart = restart_bar;
    return m;
}
