// "ilvano.xm": a 1990s-style tune in A minor around 128 BPM, in sections cut to the show's
// segments, its last chorus lifted a tone. The song is written bar by bar into one long grid
// of rows; each bar becomes a pattern and identical bars share one. A passage keeps one tempo
// (125-132 BPM), its closing bars nudged by a BPM or two when that brings the section's end
// onto the show's clock; panning is written on the notes that need it.
#include "music_song.h"

#include "music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

const std::vector<int> SONG_SECTION_FRAMES = {0,    1041, 1402, 1763,  3203, 4164,
                                              6245, 8485, 9686, 10087, 10287};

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
    CH_AIR_L,
    CH_AIR_R,
    CH_ANSWER,
    CH_SHAKER,
};
static_assert(CH_SHAKER + 1 == SONG_CHANNELS);

// Where every channel sits unless a note says otherwise: drums, bass and lead near the
// middle, the pads, arpeggios, echoes and percussion spread out.
const int HOME_PAN[SONG_CHANNELS] = {0x80, 0x80, 0x78, 0xC0, 0x40, 0x80, 0x10, 0x80, 0xF0, 0x6C,
                                     0xD0, 0xD8, 0x28, 0x80, 0x80, 0xB4, 0x00, 0xFF, 0x30, 0xE0};
const int PAN_LEFT = 0x30, PAN_RIGHT = 0xD0, PAN_CENTRE = 0x80;

// Volume column commands.
constexpr uint8_t VOL_SLIDE_DOWN = 0x60, VOL_FINE_DOWN = 0x80, VOL_FINE_UP = 0x90;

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
    int root_below;          // semitones from the root up to voicing[0]
    bool major;
};

const Chord CHORDS[] = {
    {"Am", {"A-3", "C-4", "E-4"}, "A-1", 0, false}, {"F", {"A-3", "C-4", "F-4"}, "F-1", 4, true},
    {"C", {"G-3", "C-4", "E-4"}, "C-2", 7, true},   {"G", {"G-3", "B-3", "D-4"}, "G-1", 0, true},
    {"Em", {"G-3", "B-3", "E-4"}, "E-1", 3, false}, {"Dm", {"A-3", "D-4", "F-4"}, "D-2", 7, false},
    {"E", {"G#3", "B-3", "E-4"}, "E-1", 4, true},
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
    std::vector<int> pans;       // the panning each cell's note wants, -1 none
    std::vector<int> bar_rows;   // length of every bar
    std::vector<int> section_first_bar;
    std::vector<int> section_segment;    // the show's segment (from 0) each section starts
    std::vector<int> passage_first_bar;  // where a new part of a section begins
    int rows = 0;
    int restart_row = -1;  // where the song goes back to after its end
    bool pads_sounding = false;
    bool air_sounding = false;
    int key = 0;     // semitones added to every tonal note: the lift of the last chorus
    int level = 16;  // sixteenths: the loudness of the passage being written

    XmEvent& at(int row, int ch)
    {
        if (size_t(row + 1) * SONG_CHANNELS > cells.size()) {
            cells.resize(size_t(row + 1) * SONG_CHANNELS);
            pans.resize(cells.size(), -1);
        }
        return cells[size_t(row) * SONG_CHANNELS + size_t(ch)];
    }
    int& pan(int row, int ch)
    {
        at(row, ch);
        return pans[size_t(row) * SONG_CHANNELS + size_t(ch)];
    }
    int bar(int len)
    {
        int start = rows;
        bar_rows.push_back(len);
        rows += len;
        at(rows - 1, 0);
        return start;
    }
    void section(int segment)
    {
        section_first_bar.push_back(int(bar_rows.size()));
        section_segment.push_back(segment);
    }
    void passage() { passage_first_bar.push_back(int(bar_rows.size())); }
};

// Every volume is scaled by this, sixteenths: the mix's headroom.
constexpr int MIX_SIXTEENTHS = 14;

bool tonal(int ins)
{
    switch (ins) {
    case SYN_KICK:
    case SYN_SNARE:
    case SYN_CLAP:
    case SYN_HAT:
    case SYN_OPEN_HAT:
    case SYN_CRASH:
    case SYN_RIDE:
    case SYN_TOM:
    case SYN_RISER:
    case SYN_TICK:
    case SYN_ZAP:
        return false;
    default:
        return true;
    }
}

int scaled(const Song& s, int vol) { return vol * MIX_SIXTEENTHS * s.level / 256; }

void put(Song& s, int row, int ch, int n, int ins, int vol, int pan = -1)
{
    XmEvent& e = s.at(row, ch);
    e.note = uint8_t(n + (tonal(ins) ? s.key : 0));
    e.instrument = uint8_t(ins);
    e.volume = vol >= 0 ? xm_vol(scaled(s, vol)) : 0;
    s.pan(row, ch) = pan >= 0 ? pan : HOME_PAN[ch];
}

void off(Song& s, int row, int ch)
{
    XmEvent& e = s.at(row, ch);
    e = XmEvent{};
    e.note = XM_NOTE_OFF;
    s.pan(row, ch) = -1;
}

void fx(Song& s, int row, int ch, int effect, int param)
{
    XmEvent& e = s.at(row, ch);
    e.effect = uint8_t(effect);
    e.param = uint8_t(param);
}

// An effect on every row of a stretch where the channel's effect column is free.
void fx_rows(Song& s, int row, int ch, int len, int effect, int param)
{
    for (int r = row; r < row + len; ++r)
        if (s.at(r, ch).effect == 0 && s.at(r, ch).param == 0)
            fx(s, r, ch, effect, param);
}

// A volume column command on every row of a stretch where that column is free.
void vol_rows(Song& s, int row, int ch, int len, uint8_t command)
{
    for (int r = row; r < row + len; ++r)
        if (s.at(r, ch).volume == 0)
            s.at(r, ch).volume = command;
}

// An effect for the whole module on a row (tempo, global volume): the first free column.
void row_fx(Song& s, int row, int effect, int param)
{
    for (int ch = SONG_CHANNELS - 1; ch >= 1; --ch) {
        XmEvent& e = s.at(row, ch);
        if (e.effect == 0 && e.param == 0) {
            fx(s, row, ch, effect, param);
            return;
        }
    }
    std::abort();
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

// Notes at given rows: "2:D-6 4:B-5".
void sparse(Song& s, int row, int ch, int ins, const std::string& text, int vol, int pan = -1)
{
    for (const std::string& w : words(text)) {
        size_t colon = w.find(':');
        int r = row + std::atoi(w.substr(0, colon).c_str());
        std::string n = w.substr(colon + 1);
        if (n == "==")
            off(s, r, ch);
        else
            put(s, r, ch, note(n), ins, vol, pan);
    }
}

// Hits, one character a row: 'X' accent, 'x' normal, 'o' ghost, 'f' a ghost flammed a
// tick late, '.' nothing.
void hits(Song& s, int row, int ch, int ins, const std::string& pattern, int vol,
          int n = XM_NOTE_C4)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '.')
            continue;
        int v = c == 'X' ? std::min(64, vol * 5 / 4) : c == 'o' || c == 'f' ? vol * 1 / 2 : vol;
        put(s, row + int(i), ch, n, ins, v);
        if (c == 'f')
            fx(s, row + int(i), ch, XM_FX_EXTENDED, 0xD2);
    }
}

// A snare roll that rises over `len` rows: eighths, then sixteenths, then the tracker's
// retrigger doubling every hit, louder each time.
void roll(Song& s, int row, int len, int from_vol, int to_vol)
{
    for (int i = 0; i < len; ++i) {
        int v = from_vol + (to_vol - from_vol) * i / std::max(1, len - 1);
        bool last_quarter = i >= len * 3 / 4;
        if (!last_quarter && i < len / 2 && i % 2)
            continue;
        put(s, row + i, CH_SNARE, XM_NOTE_C4, SYN_SNARE, v);
        if (last_quarter)
            fx(s, row + i, CH_SNARE, XM_FX_MULTI_RETRIG,
               0x92);  // every 2 ticks, a little louder each
        else if (i >= len / 2)
            fx(s, row + i, CH_SNARE, XM_FX_EXTENDED, 0x93);  // once more half-way
    }
}

// --- parts --------------------------------------------------------------------------------

// Pad chords. While the pads sound, a chord change is a note without instrument and with an
// instant tone portamento (3FF): the voices move to the new chord without restarting their
// envelopes, so the pads do not dip at every bar.
void pad_voices(Song& s, int row, const int* ch, const int* notes, int count, int ins, int vol,
                bool& sounding)
{
    bool legato = sounding && row != s.restart_row;
    for (int i = 0; i < count; ++i) {
        if (!legato) {
            put(s, row, ch[i], notes[i], ins, vol);
            continue;
        }
        XmEvent& e = s.at(row, ch[i]);
        e = XmEvent{uint8_t(notes[i] + s.key), 0, xm_vol(scaled(s, vol)), XM_FX_TONE_PORTA, 0xFF};
    }
    sounding = true;
}

void pad(Song& s, int row, const Chord& c, int vol)
{
    const int ch[3] = {CH_PAD1, CH_PAD2, CH_PAD3};
    const int n[3] = {note(c.voicing[0]), note(c.voicing[1]), note(c.voicing[2])};
    pad_voices(s, row, ch, n, 3, SYN_PAD, vol, s.pads_sounding);
}

// The wide pad: the chord's upper voices an octave up, one far left, one far right.
void air(Song& s, int row, const Chord& c, int vol)
{
    const int ch[2] = {CH_AIR_L, CH_AIR_R};
    const int n[2] = {note(c.voicing[1]) + 12, note(c.voicing[2]) + 12};
    pad_voices(s, row, ch, n, 2, SYN_AIR, vol * 5 / 4, s.air_sounding);
}

void pad_off(Song& s, int row)
{
    for (int ch : {CH_PAD1, CH_PAD2, CH_PAD3})
        off(s, row, ch);
    s.pads_sounding = false;
}

void air_off(Song& s, int row)
{
    off(s, row, CH_AIR_L);
    off(s, row, CH_AIR_R);
    s.air_sounding = false;
}

int bass_root(const Chord& c)
{
    int root = note(c.root);
    if (root < note("C-1") + 4)
        root += 12;  // keep the lowest roots out of the mud
    return root + 12;
}

// Bass figures, one character a row: 'r' root, 'R' root an octave up, 'f' the fifth, 't' the
// third, 's' the minor seventh, 'd' root an octave up diving down a fifth, '.' rest.
void bass(Song& s, int row, const Chord& c, const std::string& figure, int vol)
{
    int root = bass_root(c);
    for (size_t i = 0; i < figure.size(); ++i) {
        char f = figure[i];
        if (f == '.')
            continue;
        int n = root;
        switch (f) {
        case 'R':
        case 'd':
            n = root + 12;
            break;
        case 'f':
            n = root + 7;
            break;
        case 't':
            n = root + (c.major ? 4 : 3);
            break;
        case 's':
            n = root + 10;
            break;
        default:
            break;
        }
        int v = (i % 4 == 0) ? vol : vol * 7 / 8;
        put(s, row + int(i), CH_BASS, n, SYN_BASS, v);
        if (f == 'd')
            fx(s, row + int(i), CH_BASS, XM_FX_PORTA_DOWN, 0x18);
    }
}

const char* BASS_OCTAVES = "r.R.r.R.r.R.r.R.";
const char* BASS_DRIVE = "r.RrR.rRr.RrR.rR";
const char* BASS_OFFBEAT = "..R...R...R.r.R.";
const char* BASS_WALK = "r.rR.rf.r.rR.ts.";
const char* BASS_PUSH = "r..r..R.r.fR.r.d";

void sub(Song& s, int row, const Chord& c, int vol)
{
    put(s, row, CH_BASS, note(c.root) + 12, SYN_SUB, vol);
}

// Sixteenth-note arpeggio over the chord, an octave or two up from the pad voicing, in one of
// a few shapes, with an echo on the other side.
void arp(Song& s, int row, const Chord& c, int len, int vol, bool echo, int shape = 0,
         int octave = 12)
{
    int t[4] = {note(c.voicing[0]) + octave, note(c.voicing[1]) + octave,
                note(c.voicing[2]) + octave, note(c.voicing[0]) + octave + 12};
    static const int order[4][16] = {
        {0, 1, 2, 3, 2, 1, 2, 3, 0, 1, 2, 3, 2, 3, 1, 2},
        {0, 2, 1, 3, 0, 2, 1, 3, 1, 3, 2, 0, 1, 3, 2, 3},
        {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2, 1},
        {3, 2, 1, 0, 3, 2, 1, 2, 3, 1, 2, 0, 1, 2, 3, 2},
    };
    for (int i = 0; i < len; ++i) {
        int n = t[order[shape][i % 16]];
        put(s, row + i, CH_ARP, n, SYN_ARP, i % 4 == 0 ? vol : vol * 3 / 4);
        if (echo && i % 2 == 0)
            put(s, row + i + 3, CH_ARP_ECHO, n, SYN_ARP, vol * 2 / 5);
    }
}

// The arpeggio swept across the stereo field, from the left to the right in even bars and
// back in odd ones.
void arp_sweep(Song& s, int row, int len, bool to_right)
{
    s.pan(row, CH_ARP) = to_right ? 0x30 : 0xD0;
    fx_rows(s, row + 1, CH_ARP, len - 1, XM_FX_PANNING_SLIDE, to_right ? 0x02 : 0x20);
    for (int r = row + 1; r < row + len; ++r) {
        s.pan(r, CH_ARP) = -1;
        s.at(r, CH_ARP).instrument = 0;  // a new instrument would put the sound back in its place
    }
}

// The stab sample holds a whole chord on its note: play it on the chord's root. `cut`: the
// tick after which each hit is cut short (0: let it ring); `flip`: an octave arpeggio.
void stab(Song& s, int row, const Chord& c, const std::string& pattern, int vol, int cut = 0,
          bool flip = false)
{
    int root = note(c.voicing[0]) - c.root_below + 12;
    hits(s, row, CH_STAB, c.major ? SYN_STAB_MAJOR : SYN_STAB_MINOR, pattern, vol, root);
    int count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '.')
            continue;
        s.pan(row + int(i), CH_STAB) = count++ % 2 ? 0xB0 : 0x50;  // hits answer from side to side
        if (cut)
            fx(s, row + int(i), CH_STAB, XM_FX_EXTENDED, 0xC0 | cut);
        else if (flip)
            fx_rows(s, row + int(i) + 1, CH_STAB, 1, XM_FX_ARPEGGIO,
                    0x0C);  // the hit row keeps its panning
    }
}

// Drum kits, one string a channel.
struct Kit {
    const char* kick;
    const char* snare;
    int snare_ins;
    const char* hat;
    const char* open;
};
const Kit KIT_FULL = {"x...x...x...x...", "....x.......x...", SYN_CLAP, "oox.oox.oox.ooxo",
                      "..x...x...x...x."};
const Kit KIT_VERSE = {"x...x...x...x...", "....x.......x..o", SYN_CLAP, "o.xoo.xoo.xoo.xo",
                       "................"};
const Kit KIT_LIGHT = {"x.......x.......", "....x.......x...", SYN_SNARE, "..x...x...x...x.",
                       "................"};
const Kit KIT_BREAK = {"x..x..x...x.x...", "....x.......x...", SYN_SNARE, "o.x.o.x.o.x.o.x.",
                       "..........x....."};

// A bar of drums; `bar` is the bar's place in its phrase: the fourth bar of four ends with
// a small fill, the eighth with a bigger one.
void drums(Song& s, int row, const Kit& k, int len, int vol = 60, int bar = 0)
{
    auto cut = [len](const char* p) { return std::string(p).substr(0, size_t(len)); };
    std::string kick = cut(k.kick), snare = cut(k.snare), hat = cut(k.hat), open = cut(k.open);
    if (len == 16) {
        if (bar % 4 == 1 && kick[14] == '.')
            kick[14] = 'o';  // a ghost kick pushing into the next bar
        if (bar % 2 == 1 && hat[15] == '.')
            hat[15] = 'o';
        if (bar % 4 == 2 && open[14] == '.')
            open[14] = 'x';
        if (bar % 4 == 3) {
            kick.replace(10, 6, bar % 8 == 7 ? "x.x.xx" : "..x.x.");
            snare.replace(12, 4, bar % 8 == 7 ? "xfxx" : "x.ff");
        }
    }
    hits(s, row, CH_KICK, SYN_KICK, kick, vol);
    hits(s, row, CH_SNARE, k.snare_ins, snare, vol * 7 / 8);
    hits(s, row, CH_HAT, SYN_HAT, hat, vol);
    hits(s, row, CH_PERC, SYN_OPEN_HAT, open, vol / 2);
}

// Sixteenth shakers (the closed hat an octave up), every other one a tick late: the swing.
void shaker(Song& s, int row, int len, int vol)
{
    for (int i = 0; i < len; ++i) {
        put(s, row + i, CH_SHAKER, XM_NOTE_C4 + 12, SYN_HAT, i % 4 == 2 ? vol * 2 : vol * 5 / 4);
        if (i % 2)
            fx(s, row + i, CH_SHAKER, XM_FX_EXTENDED, 0xD1);
    }
}

// A tom fill that walks down from `top`, two or three semitones a hit, panned from one side
// to the other; where a row is free after a hit, the hit's pitch drops.
void toms(Song& s, int row, const std::string& pattern, int vol, int top)
{
    int n = top, step = 0;
    int count = int(std::count(pattern.begin(), pattern.end(), 'x'));
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '.')
            continue;
        put(s, row + int(i), CH_PERC, n, SYN_TOM, vol, 0xC0 - 0x80 * step / std::max(1, count - 1));
        if (i + 1 < pattern.size() && pattern[i + 1] == '.')
            fx(s, row + int(i) + 1, CH_PERC, XM_FX_PORTA_DOWN,
               0x0C);  // the note row keeps its panning
        n -= step++ % 2 ? 3 : 2;
    }
}

void crash(Song& s, int row, int vol = 50)
{
    put(s, row, CH_PERC, XM_NOTE_C4, SYN_CRASH, vol, 0x60);
}

// The sync channel: flare hits (20) answered by ticks (19), reversals and pushes (21).
void flare(Song& s, int row, int n, int vol = 40) { put(s, row, CH_SYNC, n, SYN_GLITTER, vol); }
void tick(Song& s, int row, int vol = 28) { put(s, row, CH_SYNC, note("A-4"), SYN_TICK, vol); }
void zap(Song& s, int row, int n = XM_NOTE_C4, int vol = 30)
{
    put(s, row, CH_SYNC, n, SYN_ZAP, vol);
}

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

// How a lead is played: `vibrato` on held notes (an effect parameter, 0 none), held notes
// that end in a key off fall away, notes that follow within two semitones glide in.
struct Phrasing {
    int vibrato = 0;
    bool falls = false;
    bool glides = false;
};

void phrase(Song& s, int row, int ch, const std::string& text, const Phrasing& p)
{
    std::vector<std::string> w = words(text);
    int prev = -1;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "." || w[i] == "==") {
            if (w[i] == "==")
                prev = -1;
            continue;
        }
        size_t j = i + 1;
        while (j < w.size() && w[j] == ".")
            ++j;
        int held = int(j - i);
        int r = row + int(i);
        int n = note(w[i]);
        if (p.glides && prev > 0 && std::abs(n - prev) <= 2 && std::abs(n - prev) > 0 && held >= 3)
            fx_rows(s, r, ch, 2, XM_FX_TONE_PORTA, 0x40), s.at(r, ch).instrument = 0;
        if (p.vibrato && held >= 4)
            fx_rows(s, r + 2, ch, held - 2, XM_FX_VIBRATO, p.vibrato);
        if (p.falls && held >= 4 && j < w.size() && w[j] == "==")
            fx_rows(s, r + held - 2, ch, 2, XM_FX_PORTA_DOWN, 0x0C);
        prev = n;
    }
}

void melody(Song& s, int row, int ins, const std::vector<std::string>& bars, int vol, bool echo,
            int harmony_ins = 0, int harmony_vol = 0, const Phrasing& p = {})
{
    for (size_t b = 0; b < bars.size(); ++b) {
        int r = row + int(b) * 16;
        line(s, r, CH_LEAD, ins, bars[b], vol);
        phrase(s, r, CH_LEAD, bars[b], p);
        if (echo) {
            // The echo three rows later, bouncing between the sides.
            int i = 0, k = 0;
            for (const std::string& w : words(bars[b])) {
                if (w == "==")
                    off(s, r + i + 3, CH_ECHO);
                else if (w != ".")
                    put(s, r + i + 3, CH_ECHO, note(w), ins, vol * 2 / 5, k++ % 2 ? 0x18 : 0xE8);
                ++i;
            }
        }
        if (harmony_ins) {
            int i = 0;
            for (const std::string& w : words(bars[b])) {
                if (w == "==")
                    off(s, r + i, CH_HARM);
                else if (w != ".")
                    put(s, r + i, CH_HARM, third_below(note(w)), harmony_ins, harmony_vol);
                ++i;
            }
        }
    }
}

// A held chip chord: the square lead with the tracker's arpeggio over the chord.
void chip(Song& s, int row, const Chord& c, int len, int vol)
{
    put(s, row, CH_ANSWER, note(c.voicing[0]) - c.root_below + 24, SYN_LEAD, vol);
    fx_rows(s, row + 1, CH_ANSWER, len - 1, XM_FX_ARPEGGIO, c.major ? 0x47 : 0x37);
    off(s, row + len, CH_ANSWER);
}

// --- the tune ---------------------------------------------------------------------------------

const std::vector<std::string> VERSE = {
    "E-5 . E-5 . A-5 . . G-5 . . E-5 . D-5 . E-5 .", ". . C-5 . . . A-4 . C-5 . D-5 . C-5 . A-4 .",
    "G-4 . . . C-5 . . E-5 . . G-5 . F-5 . E-5 .",   "D-5 . . . . . B-4 . D-5 . . . G-5 . . ==",
    "E-5 . E-5 . A-5 . . G-5 . . E-5 . D-5 . E-5 .", ". . F-5 . . . E-5 . C-5 . . . A-4 . C-5 .",
    "D-5 . . . B-4 . . D-5 . . G-5 . F-5 . D-5 .",   "E-5 . . . . . . . G#4 . . . B-4 . . ==",
};
const char* VERSE_CHORDS[8] = {"Am", "F", "C", "G", "Am", "F", "G", "E"};
// The bell answering the verse where the lead holds.
const char* VERSE_ANSWER[8] = {"", "", "", "2:G-5 3:B-5 4:D-6", "", "", "", "2:B-5 4:G#5 6:E-5"};

// A tune with some of its bars rewritten.
std::vector<std::string> with_bars(std::vector<std::string> tune,
                                   const std::vector<std::pair<size_t, const char*>>& bars)
{
    for (const auto& [at, text] : bars)
        tune[at] = text;
    return tune;
}

// The second verse: new chords under the same opening, its phrases ending higher.
const std::vector<std::string> VERSE_TWO =
    with_bars(VERSE, {
                         {1, ". . C-5 . . . A-4 . C-5 . D-5 . F-5 . E-5 ."},
                         {2, "G-4 . . . C-5 . . E-5 . . G-5 . A-5 . G-5 ."},
                         {4, "E-5 . E-5 . A-5 . . C-6 . . A-5 . G-5 . E-5 ."},
                         {5, ". . F-5 . . . E-5 . D-5 . . . A-4 . C-5 ."},
                         {6, "D-5 . . . B-4 . . D-5 . . G-5 . A-5 . B-5 ."},
                         {7, "G#5 . . . . . . . E-5 . . . B-4 . . =="},
                     });
const char* VERSE_TWO_CHORDS[8] = {"Am", "Dm", "C", "G", "F", "Dm", "G", "E"};

const std::vector<std::string> CHORUS = {
    "A-5 . . . G-5 . . . F-5 . . E-5 . . F-5 .", "G-5 . . . . . D-5 . . . G-5 . B-5 . A-5 .",
    "G-5 . . . E-5 . . . B-4 . . E-5 . . G-5 .", "A-5 . . . . . . . E-5 . G-5 . A-5 . C-6 .",
    "C-6 . . . A-5 . . . F-5 . . A-5 . . C-6 .", "B-5 . . . G-5 . . . D-5 . . G-5 . . B-5 .",
    "G#5 . . . . . E-5 . . . B-4 . . . D-5 .",   "C-5 . . . . . B-4 . A-4 . . . . . == .",
};
const char* CHORUS_CHORDS[8] = {"F", "G", "Em", "Am", "F", "G", "E", "Am"};

// The chorus again: a minor four under the fifth bar, and it climbs where it fell.
const std::vector<std::string> CHORUS_TWO =
    with_bars(CHORUS, {
                          {4, "C-6 . . . A-5 . . . F-5 . . A-5 . . D-6 ."},
                          {6, "G#5 . . . . . B-5 . . . E-6 . . . D-6 ."},
                          {7, "C-6 . . . . . B-5 . A-5 . . . . . == ."},
                      });
const char* CHORUS_TWO_CHORDS[8] = {"F", "G", "Em", "Am", "Dm", "G", "E", "Am"};

// The last chorus, a tone up, climbing as the second did and holding its last note.
const std::vector<std::string> CHORUS_LAST =
    with_bars(CHORUS, {
                          {6, "G#5 . . . . . B-5 . . . E-6 . . . D-6 ."},
                          {7, "E-6 . . . . . D-6 . C-6 . . . . . . ."},
                      });

// The bell (and later the chip lead) answering the chorus where the lead holds.
const char* CHORUS_ANSWER[8] = {
    "", "2:D-6 4:B-5", "", "2:E-6 4:D-6 6:C-6", "", "", "2:B-5 4:D-6", "10:E-6 12:C-6 14:A-5"};

const std::vector<std::string> BREAKDOWN = {
    "F-5 . . . E-5 . D-5 . . . A-4 . . . . .",     "C-5 . . . B-4 . A-4 . . . E-4 . . . . .",
    "A-4 . . . C-5 . F-5 . . . E-5 . D-5 . C-5 .", "B-4 . . . . . G#4 . . . E-4 . . . . .",
    "F-5 . . . E-5 . D-5 . . . A-5 . . . G-5 .",   "E-5 . . . . . C-5 . D-5 . E-5 . . . . .",
    "F-5 . . . E-5 . C-5 . . . A-4 . . . . .",
};
const char* BREAKDOWN_CHORDS[7] = {"Dm", "Am", "F", "E", "Dm", "Am", "F"};
// The bell answering the e-piano in the breakdown's rests.
const char* BREAKDOWN_ANSWER[7] = {"11:F-6 13:D-6",        "10:A-5 12:C-6 14:E-6", "",
                                   "10:B-5 12:G#5 14:E-5", "12:D-6 14:C-6",        "12:G-5 14:A-5",
                                   "10:C-6 12:A-5 14:F-5"};

// Segment 1: flares over the first picture. A pad alone, then the choir, sub and arpeggios;
// the flares come with the bell tones of the chord.
void intro(Song& s)
{
    s.section(0);
    const char* chords[8] = {"Am", "Em", "F", "C", "Dm", "Am", "F", "E"};
    for (int b = 0; b < 8; ++b) {
        s.level = b < 4 ? 11 : 13;
        int r = s.bar(16);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, b < 4 ? 22 + b * 3 : 38);
        if (b < 4)
            vol_rows(s, r + 1, CH_PAD2, 15, VOL_FINE_UP | 1);
        if (b >= 2)
            air(s, r, c, 20 + b * 2);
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
            put(s, r, CH_HARM, note(c.voicing[2]), SYN_CHOIR, 30);
            arp(s, r, c, 16, 12 + (b - 4) * 5, true, 2);
            arp_sweep(s, r, 16, b % 2 == 0);
        }
        if (b >= 6)
            hits(s, r, CH_HAT, SYN_HAT, "oooxoooxoooxooox", b == 6 ? 14 : 22);
    }
    put(s, 6 * 16, CH_FX, XM_NOTE_C4, SYN_RISER, 40);
    hits(s, 7 * 16 + 8, CH_KICK, SYN_KICK, "x...x...", 40);
    roll(s, 7 * 16 + 8, 8, 14, 40);
}

// Segments 2 and 3: into the cave, drums and bass arriving, and on into the tunnel with the
// arpeggios at full tilt, every zap running the tunnel backwards. The two segments last 44
// rows each at this tempo, eleven beats: the bars run on in fours across the cut, so the
// tunnel comes in on the fourth beat of the third bar (its crash a pickup into the next), and
// a half bar of fill leads into the verse. The groove never drops a beat.
void cave_and_tunnel(Song& s)
{
    s.section(1);
    s.level = 14;
    const int first = s.rows;
    const int cut = first + 44;  // the tunnel's first row
    const char* chords[6] = {"Am", "F", "E", "F", "G", "E"};
    for (int b = 0; b < 6; ++b) {
        int len = b < 5 ? 16 : 8;
        int r = s.bar(len);
        const Chord& c = chord(chords[b]);
        bool tunnel = b >= 3;
        if (b == 3)
            s.level = 16;
        pad(s, r, c, 34);
        air(s, r, c, tunnel ? 28 : 26);
        drums(s, r, tunnel ? KIT_FULL : KIT_VERSE, len, 60, b);
        if (tunnel) {
            bass(s, r, c, std::string(BASS_DRIVE).substr(0, size_t(len)), 46);
            arp(s, r, c, len, 30, true, 1);
            shaker(s, r, len, 16);
        } else {
            bass(s, r, c, b == 1 ? BASS_WALK : BASS_OCTAVES, 46);
        }
    }
    crash(s, first);
    off(s, first, CH_HARM);
    // The last beat before the tunnel: a roll, the crash on the cut, the drive starting.
    roll(s, cut - 8, 8, 20, 48);
    crash(s, cut, 46);
    bass(s, cut, chord("E"), "r.Rr", 46);
    arp(s, cut, chord("E"), 4, 26, true, 1);
    shaker(s, cut, 4, 12);
    // The tunnel's reversals, on its beats, each answered by a tick.
    const int zaps[6] = {4, 12, 20, 28, 32, 40};
    const int ticks[6] = {8, 14, 24, 30, 36, 43};
    const char* pitch[6] = {"E-4", "C-4", "E-4", "C-4", "G-4", "C-4"};
    for (int i = 0; i < 6; ++i) {
        zap(s, cut + zaps[i], note(pitch[i]));
        tick(s, cut + ticks[i]);
    }
    roll(s, cut + 36, 8, 24, 50);
    off(s, s.rows, CH_SHAKER);
}

// Segment 4: the cave, first verse and a rise.
void verse(Song& s)
{
    s.section(3);
    s.key = 0;
    s.level = 13;
    int first = s.rows;
    air_off(s, first);
    off(s, first, CH_ANSWER);
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(VERSE_CHORDS[b]);
        pad(s, r, c, 30);
        drums(s, r, b == 0 ? KIT_LIGHT : KIT_VERSE, 16, 60, b);
        bass(s, r, c, b % 4 == 3 ? BASS_WALK : BASS_OCTAVES, 46);
        if (b >= 4) {
            arp(s, r, c, 16, 16, false, 0);
            shaker(s, r, 16, 12 + (b - 4) * 2);
        }
        sparse(s, r, CH_ANSWER, SYN_BELL, VERSE_ANSWER[b], 28);
    }
    crash(s, first);
    row_fx(s, first, XM_FX_GLOBAL_VOLUME, 64);
    melody(s, first, SYN_LEAD, VERSE, 44, true, 0, 0, Phrasing{0x34, true, false});
    const char* pre[3] = {"F", "G", "E"};
    const std::vector<std::string> pre_lead = {
        "A-4 . C-5 . F-5 . C-5 . A-5 . G-5 . F-5 . C-5 .",
        "B-4 . D-5 . G-5 . D-5 . B-5 . A-5 . G-5 . D-5 .",
        "E-5 . . . G#5 . . . B-5 . . . == . . .",
    };
    s.passage();
    int pre_first = s.rows;
    for (int b = 0; b < 3; ++b) {
        s.level = 14 + b;
        int r = s.bar(16);
        const Chord& c = chord(pre[b]);
        pad(s, r, c, 34);
        vol_rows(s, r + 1, CH_PAD1, 15, VOL_FINE_UP | 1);
        vol_rows(s, r + 1, CH_PAD3, 15, VOL_FINE_UP | 1);
        air(s, r, c, 24 + b * 6);
        if (b < 2) {
            drums(s, r, KIT_FULL, 16);
            bass(s, r, c, b == 0 ? BASS_DRIVE : BASS_PUSH, 46);
        } else {
            drums(s, r, KIT_FULL, 8);
            bass(s, r, c, "r.R.r.R.", 46);
            roll(s, r, 16, 16, 50);
        }
        arp(s, r, c, 16, 20 + b * 3, true, b == 1 ? 3 : 1);
    }
    crash(s, pre_first, 40);
    melody(s, pre_first, SYN_SAW_LEAD, pre_lead, 40, true, 0, 0, Phrasing{0x44, false, false});
    put(s, pre_first + 16, CH_FX, XM_NOTE_C4, SYN_RISER, 36);
}

// Segment 5: flares over the second picture. The breakdown: no kick, e-piano and choir,
// a bell on every beat; the pads breathe.
void breakdown(Song& s)
{
    s.section(4);
    s.level = 8;
    int first = s.rows;
    for (int b = 0; b < 7; ++b) {
        // Down to the bare pads and the e-piano for three bars, then the build: the sub, the
        // hats, the ride and the level coming back bar by bar.
        s.level = b < 3 ? 6 : 6 + (b - 2);
        int r = s.bar(16);
        const Chord& c = chord(BREAKDOWN_CHORDS[b]);
        pad(s, r, c, 40);
        fx_rows(s, r + 1, CH_PAD1, 15, XM_FX_TREMOLO, 0x42);
        fx_rows(s, r + 1, CH_PAD3, 15, XM_FX_TREMOLO, 0x32);
        air(s, r, c, 34);
        if (b >= 3)
            sub(s, r, c, 46);
        put(s, r, CH_HARM, note(c.voicing[2]), SYN_CHOIR, 32, PAN_CENTRE);
        fx_rows(s, r + 4, CH_HARM, 12, XM_FX_VIBRATO, 0x23);
        int hi[4] = {note(c.voicing[2]) + 24, note(c.voicing[0]) + 24, note(c.voicing[1]) + 24,
                     note(c.voicing[0]) + 24};
        for (int q = 0; q < 4; ++q) {
            flare(s, r + q * 4, hi[q], q == 0 ? 40 : 30);
            tick(s, r + q * 4 + 2);
        }
        if (b >= 4)
            hits(s, r, CH_PERC, SYN_RIDE, "x...x...x...x...", 34);
        if (b >= 3)
            hits(s, r, CH_HAT, SYN_HAT, b >= 5 ? "..x.x.x...x.x.xx" : "..x...x...x...x.", 14 + b * 3);
        sparse(s, r, CH_ANSWER, SYN_BELL, BREAKDOWN_ANSWER[b], 26);
    }
    off(s, first, CH_LEAD);
    off(s, first, CH_ECHO);
    off(s, first, CH_ARP);
    off(s, first, CH_STAB);
    s.level = 8;  // the e-piano's tune over the whole of it
    crash(s, first, 44);
    melody(s, first, SYN_PIANO, BREAKDOWN, 48, true);
    put(s, first + 5 * 16, CH_FX, XM_NOTE_C4, SYN_RISER, 38);
    s.level = 12;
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

// Segment 6: the tunnel with the credits. The chorus twice, the second time with new
// chords under its second half, a harmony, the bell answering and stabs that flip; zaps at
// the ends of phrases.
void chorus(Song& s, int times, bool tunnel_zaps)
{
    for (int t = 0; t < times; ++t) {
        s.level = 16;
        int first = s.rows;
        const char* const* chords = t == 0 ? CHORUS_CHORDS : CHORUS_TWO_CHORDS;
        for (int b = 0; b < 8; ++b) {
            int r = s.bar(16);
            const Chord& c = chord(chords[b]);
            pad(s, r, c, 34);
            air(s, r, c, t == 0 ? 24 : 30);
            drums(s, r, KIT_FULL, 16, 60, b);
            if (t == 0)
                bass(s, r, c, b % 2 ? BASS_DRIVE : BASS_OCTAVES, 46);
            else
                bass(s, r, c, b % 4 == 3 ? BASS_PUSH : b % 2 ? BASS_DRIVE : BASS_WALK, 46);
            stab(s, r, c,
                 t == 0 ? (b % 2 ? "x.....x...x..x.." : "x.....x...x.....") : "x.....x...x...x.",
                 40, 0, t > 0);
            arp(s, r, c, 16, 18, true, t == 0 ? 0 : 3);
            shaker(s, r, 16, t == 0 ? 16 : 20);
            if (t > 0) {
                sparse(s, r, CH_ANSWER, SYN_BELL, CHORUS_ANSWER[b], 30);
            }
            if (tunnel_zaps && (b % 2 == 1 || t > 0) && !(t == times - 1 && b == 7)) {
                zap(s, r + 12, note("C-4") + (b % 4 == 1 ? 0 : 3));
                tick(s, r + 16);
            }
        }
        crash(s, first);
        if (t == 0)
            melody(s, first, SYN_LEAD, CHORUS, 46, true, 0, 0, Phrasing{0x34, false, true});
        else
            melody(s, first, SYN_SAW_LEAD, CHORUS_TWO, 44, true, SYN_LEAD, 30,
                   Phrasing{0x45, true, true});
        if (tunnel_zaps && t == times - 1) {
            int r = first + 7 * 16;
            zap(s, r + 8, note("G-4"));
            zap(s, r + 12, note("C-4"));
            roll(s, r + 8, 8, 24, 50);
        }
    }
    off(s, s.rows, CH_SHAKER);
}

// Segment 7: the cave again, pushed ahead on every zap. Second verse on new chords with chip
// chords answering, then a stab break with bells.
void verse_two(Song& s)
{
    s.section(6);
    s.level = 15;
    int first = s.rows;
    tick(s, first);
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(VERSE_TWO_CHORDS[b]);
        pad(s, r, c, 32);
        air(s, r, c, 26);
        drums(s, r, KIT_FULL, 16, 60, b);
        bass(s, r, c, b % 4 == 3 ? BASS_PUSH : b % 2 ? BASS_WALK : BASS_OCTAVES, 46);
        arp(s, r, c, 16, 20, true, 2);
        shaker(s, r, 16, 16);
        if (b % 4 == 3)
            chip(s, r + 8, c, 6, 26);
        // The pushes: phrases of four bars. Two bars kick the flight ahead on the off-beats
        // (the tom on the "and", the tick hat on the beat takes it back), the third on every
        // beat for three sixteenths of four, the fourth on every beat and held through its
        // last beat into the next phrase's downbeat.
        const int phrase = b % 4;
        for (int q = 0; q < 4; ++q) {
            int on = phrase < 2 ? q * 4 + 2 : q * 4;
            int back = phrase < 2 ? q * 4 + 4 : phrase == 2 || q < 3 ? q * 4 + 3 : 16;
            zap(s, r + on, note(q % 2 ? "C-4" : "E-4") + (phrase == 3 ? 3 : 0), 26);
            if (back < 16 || phrase != 1)  // the second bar runs into the third's first push
                tick(s, r + back);
        }
    }
    crash(s, first);
    melody(s, first, SYN_SAW_LEAD, VERSE_TWO, 42, true, SYN_LEAD, 28, Phrasing{0x44, true, true});
    const char* chords[8] = {"Am", "F", "C", "G", "Dm", "F", "E", "E"};
    const char* bells[8] = {
        "A-5 . . . . . . . E-6 . . . C-6 . . .", "A-5 . . . C-6 . . . F-6 . . . E-6 . . .",
        "G-5 . . . . . . . E-6 . . . C-6 . . .", "D-6 . . . B-5 . . . G-5 . . . . . . .",
        "D-6 . . . . . . . A-5 . . . F-5 . . .", "C-6 . . . A-5 . . . F-6 . . . C-6 . . .",
        "B-5 . . . . . . . G#5 . . . E-5 . . .", "E-6 . . . D-6 . . . B-5 . . . G#5 . . .",
    };
    s.passage();
    int brk = s.rows;
    off(s, brk, CH_LEAD);
    off(s, brk, CH_ECHO);
    off(s, brk, CH_HARM);
    air_off(s, brk);
    for (int b = 0; b < 8; ++b) {
        s.level = 14;
        int r = s.bar(16);
        const Chord& c = chord(chords[b]);
        pad(s, r, c, 30);
        drums(s, r, KIT_BREAK, 16, 60, b);
        bass(s, r, c, b == 7 ? "..R...R...R.r.Rd" : BASS_OFFBEAT, 48);
        stab(s, r, c, "x..x..x...x.x...", 46, b % 2 ? 2 : 0);
        line(s, r, CH_ARP_ECHO, SYN_BELL, bells[b], 30, PAN_LEFT);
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
    fx_rows(s, r + 12, CH_FX, 4, XM_FX_PORTA_UP, 0x20);
}

// Segment 8: the second scene. The last chorus a tone up with everything, then a fill.
void finale(Song& s)
{
    s.section(7);
    s.key = 2;
    s.level = 16;
    int first = s.rows;
    for (int b = 0; b < 8; ++b) {
        int r = s.bar(16);
        const Chord& c = chord(CHORUS_CHORDS[b]);
        pad(s, r, c, 36);
        air(s, r, c, 34);
        drums(s, r, KIT_FULL, 16, 60, b);
        bass(s, r, c, b % 4 == 3 ? BASS_PUSH : b % 2 ? BASS_DRIVE : BASS_OCTAVES, 48);
        stab(s, r, c, "x.....x...x.x...", 40, 0, true);
        arp(s, r, c, 16, 18, true, 1);
        shaker(s, r, 16, 22);
        sparse(s, r, CH_ANSWER, SYN_BELL, CHORUS_ANSWER[b], 32);
        put(s, r, CH_FX, note(c.voicing[2]) + 12, SYN_CHOIR, 30, PAN_CENTRE);
    }
    crash(s, first, 56);
    melody(s, first, SYN_SAW_LEAD, CHORUS_LAST, 46, true, SYN_LEAD, 28, Phrasing{0x46, true, true});
    int r = s.bar(16);
    const Chord& a = chord("Am");
    pad(s, r, a, 34);
    off(s, r, CH_FX);
    off(s, r, CH_HARM);
    off(s, r, CH_SHAKER);
    hits(s, r, CH_KICK, SYN_KICK, "x...x...x...x...", 60);
    toms(s, r, "x.x.x.x.xxxx....", 48, note("C-4"));
    roll(s, r + 8, 8, 24, 50);
    bass(s, r, a, "r.R.r.R.r.R.rRrd", 46);
    line(s, r, CH_LEAD, SYN_SAW_LEAD, "E-5 . . . C-5 . . . A-4 . . . == . . .", 40);
}

// Segment 9: under the third picture. Quiet: e-piano over pads, a long lead line.
void interlude(Song& s)
{
    s.section(8);
    s.level = 8;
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
        air(s, r, c, 36);
        sub(s, r, c, 40);
        put(s, r, CH_HARM, note(c.voicing[1]) + 12, SYN_CHOIR, 28, PAN_CENTRE);
        line(s, r, CH_ARP, SYN_PIANO, keys[size_t(b)], 34, PAN_RIGHT);
        line(s, r + 3, CH_ARP_ECHO, SYN_PIANO, keys[size_t(b)], 14, PAN_LEFT);
        hits(s, r, CH_HAT, SYN_HAT, "..x...x...x...x.", 12);
    }
    off(s, first, CH_LEAD);
    off(s, first, CH_ECHO);
    off(s, first, CH_STAB);
    off(s, first, CH_ANSWER);
    crash(s, first, 36);
    const std::string lead = "A-5 . . . . . . . . . . . . . . . "
                             "A-5 . . . . . . . C-6 . . . . . . . "
                             "B-5 . . . . . . . . . . . == . . .";
    line(s, first, CH_LEAD, SYN_LEAD, lead, 34);
    phrase(s, first, CH_LEAD, lead, Phrasing{0x35, true, true});
    put(s, first + 16, CH_FX, XM_NOTE_C4, SYN_RISER, 40);
}

// Segment 10: the last picture. A roll that the flares join, the whole mix swelling, then the
// closing hit on a flare, two seconds before the end, everything ringing out to silence by
// the show's last frame.
void build(Song& s)
{
    s.section(9);
    s.level = 14;
    int r = s.bar(8);
    const Chord& e = chord("E");
    pad(s, r, e, 44);
    air(s, r, e, 36);
    hits(s, r, CH_KICK, SYN_KICK, "x.x.x.xx", 58);
    roll(s, r, 8, 30, 60);
    bass(s, r, e, "R.R.R.RR", 44);
    arp(s, r, e, 8, 24, false, 0);
    row_fx(s, r, XM_FX_GLOBAL_VOLUME, 0x28);
    for (int i = 0; i < 8; ++i)
        row_fx(s, r + i, XM_FX_GLOBAL_VOLSLIDE, 0x10);
    const int sparkle[4] = {note("B-5"), note("E-6"), note("G#6"), note("B-6")};
    for (int i = 0; i < 8; i += 2)
        flare(s, r + i, sparkle[i / 2], 34 + i * 2);

    s.level = 16;
    int h = s.bar(16);
    const Chord& a = chord("Am");
    row_fx(s, h, XM_FX_GLOBAL_VOLUME, 58);  // headroom for the hit
    flare(s, h, note("A-6"), 52);
    // The tick hat answers the hit, so the show's closing frame, which draws flares only
    // while the flare instrument is the last, shows the scene with its lights going down.
    tick(s, h + 2, 22);
    crash(s, h, 52);
    put(s, h, CH_KICK, XM_NOTE_C4, SYN_KICK, 54);
    put(s, h, CH_SNARE, XM_NOTE_C4, SYN_CLAP, 44);
    put(s, h, CH_BASS, note("A-2"), SYN_SUB, 52);
    pad(s, h, a, 44);
    air(s, h, a, 40);
    put(s, h, CH_HARM, note("E-5"), SYN_CHOIR, 34, PAN_CENTRE);
    stab(s, h, a, "x", 44);
    put(s, h, CH_LEAD, note("A-5"), SYN_SAW_LEAD, 40);
    put(s, h, CH_ECHO, note("E-5"), SYN_LEAD, 26, 0x20);
    put(s, h, CH_ANSWER, note("C-6"), SYN_BELL, 30, 0xE0);
    put(s, h, CH_ARP, note("A-4"), SYN_PIANO, 28, PAN_RIGHT);
    put(s, h, CH_ARP_ECHO, note("E-5"), SYN_PIANO, 24, PAN_LEFT);
    // The ring-out: sustained parts fade a little every row, the lead bends down as it goes.
    for (int ch : {CH_PAD1, CH_PAD2, CH_PAD3, CH_AIR_L, CH_AIR_R, CH_HARM, CH_BASS})
        vol_rows(s, h + 1, ch, 15, VOL_FINE_DOWN | 3);
    vol_rows(s, h + 1, CH_LEAD, 9, VOL_SLIDE_DOWN | 1);
    fx_rows(s, h + 4, CH_LEAD, 6, XM_FX_PORTA_DOWN, 0x03);
    vol_rows(s, h + 1, CH_ECHO, 9, VOL_SLIDE_DOWN | 1);
    vol_rows(s, h + 4, CH_PERC, 12, VOL_FINE_DOWN | 4);
    off(s, h + 10, CH_LEAD);
    off(s, h + 10, CH_ECHO);
}

// After the show's end: the song winds back into the first verse (the restart position).
void ending(Song& s)
{
    s.section(10);
    s.key = 0;
    s.level = 14;
    int r = s.bar(16);
    pad_off(s, r);
    air_off(s, r);
    for (int ch : {CH_HARM, CH_BASS, CH_ARP, CH_ARP_ECHO, CH_ANSWER})
        off(s, r, ch);
    tick(s, r + 2);
    hits(s, r, CH_KICK, SYN_KICK, "....x...x...x.x.", 56);
    toms(s, r, "....x.x.x.x.xxxx", 50, note("C-4"));
    roll(s, r + 8, 8, 20, 48);
}

// Per row, the BPM. Every section ends on the show's clock at the start of the next
// section's segment; the tempo moves toward what the section's remaining rows need one BPM
// at a time, a bar at a time, and once the need lies between the tempo and its neighbour
// the rest of the section is split between the two at the row that lands the end within a
// fraction of a millisecond. No step between two tempos is larger than one BPM, which a
// listener does not hear as a lurch. The untimed tail keeps the tempo it was given.
std::vector<int> row_tempi(const Song& s)
{
    constexpr int SLOWEST = 125, FASTEST = 132;
    std::vector<int> bpm(size_t(s.rows), 128);
    auto row_of_bar = [&s](int bar) {
        int rows = 0;
        for (int b = 0; b < bar; ++b)
            rows += s.bar_rows[size_t(b)];
        return rows;
    };
    double t = 0.0;
    int current = -1;
    int sections = int(s.section_first_bar.size());
    for (int k = 0; k < sections; ++k) {
        int b0 = s.section_first_bar[size_t(k)];
        int b1 = k + 1 < sections ? s.section_first_bar[size_t(k + 1)] : int(s.bar_rows.size());
        int row0 = row_of_bar(b0), row1 = row_of_bar(b1);
        if (k + 1 >= sections) {
            for (int r = row0; r < row1; ++r)
                bpm[size_t(r)] = current;
            continue;
        }
        int end_segment = s.section_segment[size_t(k + 1)];
        double target = double(SONG_SECTION_FRAMES[size_t(end_segment)]) / SONG_FRAME_RATE;
        int row = row0;
        for (int b = b0; b < b1; ++b) {
            int rest = row1 - row;
            double need = 15.0 * rest / (target - t);
            int lo = std::clamp(int(std::floor(need)), SLOWEST, FASTEST - 1);
            if (current < 0)
                current = lo;
            if (current < lo)
                ++current;
            else if (current > lo + 1)
                --current;
            if (current == lo || current == lo + 1) {
                // Split the rest: j rows at the current tempo, then the others at its neighbour.
                int other = current == lo ? lo + 1 : lo;
                double a = 15.0 / current, o = 15.0 / other;
                int j = int(std::lround((target - t - rest * o) / (a - o)));
                j = std::clamp(j, 0, rest);
                for (int r = row; r < row1; ++r)
                    bpm[size_t(r)] = r - row < j ? current : other;
                t += j * a + (rest - j) * o;
                if (j < rest)
                    current = other;
                row = row1;
                break;
            }
            for (int r = row; r < row + s.bar_rows[size_t(b)]; ++r)
                bpm[size_t(r)] = current;
            t += s.bar_rows[size_t(b)] * 15.0 / current;
            row += s.bar_rows[size_t(b)];
        }
    }
    return bpm;
}

// The panning the notes want. A note naming its instrument starts at its sample's panning,
// so the panning goes on the note itself; where that row's effect column is taken by a
// one-shot sound repeating the channel's instrument, the note leaves the instrument out (it
// then keeps the channel's panning) and the panning goes on the free row before it. Notes
// without instrument (legato, glides) keep what the channel has.
void write_panning(Song& s, const std::vector<XmInstrument>& instruments)
{
    auto free_fx = [](const XmEvent& e) { return e.effect == 0 && e.param == 0; };
    for (int ch = 0; ch < SONG_CHANNELS; ++ch) {
        int current = -1, last_ins = 0;
        bool keyed_off = false;
        for (int r = 0; r < s.rows; ++r) {
            XmEvent& e = s.at(r, ch);
            if (r == s.restart_row) {
                current = -1;  // the loop comes here from anywhere
                last_ins = 0;
            }
            if (e.effect == XM_FX_PANNING_SLIDE)
                current = -1;
            bool starts = e.note >= 1 && e.note < XM_NOTE_OFF && e.instrument > 0;
            int held = current;  // the channel's panning before this row
            if (starts)
                current = instruments[size_t(e.instrument - 1)].samples[0].panning;
            int want = s.pan(r, ch);
            if (want >= 0 && want != current) {
                XmEvent* before = r > 0 && r != s.restart_row ? &s.at(r - 1, ch) : nullptr;
                bool before_free = before && before->note == 0 && free_fx(*before);
                bool may_repeat =
                    starts && ch != SONG_SYNC_CHANNEL && e.instrument == last_ins && !keyed_off &&
                    instruments[size_t(e.instrument - 1)].volume_envelope.points.empty();
                if (free_fx(e)) {
                    fx(s, r, ch, XM_FX_PANNING, want);
                    current = want;
                } else if (may_repeat && held == want) {
                    e.instrument = 0;
                    current = want;
                } else if (may_repeat && before_free) {
                    e.instrument = 0;
                    *before = XmEvent{0, 0, before->volume, XM_FX_PANNING, uint8_t(want)};
                    current = want;
                } else if (!starts && before_free) {
                    *before = XmEvent{0, 0, before->volume, XM_FX_PANNING, uint8_t(want)};
                    current = want;
                }
            }
            if (e.note == XM_NOTE_OFF)
                keyed_off = true;
            else if (e.note)
                keyed_off = false;
            if (e.instrument)
                last_ins = e.instrument;
        }
    }
}

}  // namespace

XmModule song_module()
{
    Song s;
    intro(s);
    cave_and_tunnel(s);
    int restart_bar = int(s.bar_rows.size());
    s.restart_row = s.rows;
    verse(s);
    breakdown(s);
    s.section(5);
    chorus(s, 2, true);
    verse_two(s);
    finale(s);
    interlude(s);
    build(s);
    ending(s);

    XmModule m = xm_module("ilvano", SONG_CHANNELS);
    m.tracker = "retrace-data";
    m.tempo = 6;
    std::vector<int> bpm = row_tempi(s);
    m.bpm = bpm[0];
    for (int i = 1; i <= SYN_COUNT; ++i)
        m.instruments.push_back(synth_instrument(i));
    write_panning(s, m.instruments);
    // A tempo change where the tempo moves, and at the restart, where the loop lands.
    for (int r = 1; r < s.rows; ++r)
        if (bpm[size_t(r)] != bpm[size_t(r - 1)] || r == s.restart_row)
            row_fx(s, r, XM_FX_SPEED_BPM, bpm[size_t(r)]);

    int row = 0;
    for (size_t b = 0; b < s.bar_rows.size(); ++b) {
        int len = s.bar_rows[b];
        XmPattern p;
        p.rows = len;
        p.events.assign(s.cells.begin() + long(row) * SONG_CHANNELS,
                        s.cells.begin() + long(row + len) * SONG_CHANNELS);
        int index = -1;
        for (size_t q = 0; q < m.patterns.size(); ++q)
            if (m.patterns[q].rows == p.rows &&
                std::equal(p.events.begin(), p.events.end(), m.patterns[q].events.begin(),
                           [](const XmEvent& x, const XmEvent& y) {
                               return x.note == y.note && x.instrument == y.instrument &&
                                      x.volume == y.volume && x.effect == y.effect &&
                                      x.param == y.param;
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
