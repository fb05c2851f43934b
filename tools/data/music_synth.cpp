// Instrument synthesis: additive wavetables, FM, filtered noise. Sustained sounds are loops of
// whole cycles of every oscillator (so the loop point is seamless), filtered circularly; drums
// and plucks are one-shots shaped in the sample itself.
#include "music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double R = SYNTH_RATE;

// Deterministic white noise in -1..1.
struct Noise {
    // The xorshift state maps zero to zero and would then yield a constant, so a zero seed is
    // replaced by 1. The same seed gives the same samples on each run.
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    double next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The state runs from 1 to 2^32 - 1, so the result stays strictly between -1 and 1.
        return double(s) / 2147483648.0 - 1.0;
    }
};

// One cycle of a band-limited wave, 4096 points, with harmonics 1..harmonics.
enum Shape { SAW, SQUARE, PULSE25, TRIANGLE };
constexpr int TABLE = 4096;

// Sums the sines one harmonic at a time and leaves the result unscaled; the instruments level
// their finished samples with normalize(). The bound at TABLE / 2 keeps each harmonic above two
// table points per cycle.
std::vector<double> cycle(Shape shape, int harmonics)
{
    std::vector<double> t(TABLE, 0.0);
    for (int k = 1; k <= harmonics && k < TABLE / 2; ++k) {
        double a = 0.0;
        double ph = 0.0;
        switch (shape) {
        case SAW:
            a = 1.0 / k;
            break;
        case SQUARE:
            a = (k % 2) ? 1.0 / k : 0.0;
            break;
        case PULSE25:
            a = std::sin(PI * k * 0.25) / k;
            ph = -PI * k * 0.25;
            break;
        case TRIANGLE:
            // Only odd harmonics sound, with alternating sign and falling as 1/k²: k = 1, 3, 5
            // gives 1, -1/9, 1/25.
            a = (k % 2) ? ((k / 2) % 2 ? -1.0 : 1.0) / (double(k) * k) : 0.0;
            break;
        }
        if (a == 0.0)
            continue;
        for (int i = 0; i < TABLE; ++i)
            t[size_t(i)] += a * std::sin(2.0 * PI * k * i / TABLE + ph);
    }
    return t;
}

double lookup(const std::vector<double>& t, double phase)
{
    // Drops the whole turns, so callers may pass an ever-growing phase such as 440.0 * t.
    phase -= std::floor(phase);
    double x = phase * TABLE;
    int i = int(x);
    double f = x - i;
    // Interpolates linearly, with the last point leading back to the first: phase 0.9999 gives x =
    // 4095.59, which blends point 4095 with point 0 at weight 0.59.
    return t[size_t(i % TABLE)] * (1.0 - f) + t[size_t((i + 1) % TABLE)] * f;
}

// Chamberlin state-variable filter.
struct Svf {
    double low = 0, band = 0;
    // Advances the filter by one sample and returns the low-pass output. q is damping, so a
    // smaller value resonates more: the riser's 0.25 rings, the pad's 0.9 hardly does.
    double step(double in, double cutoff, double q)
    {
        // This filter structure goes unstable at high cutoffs, so the cutoff is held at R / 7 =
        // 6300 Hz. Sweeps that ask for more stay at that ceiling until they fall below it.
        double fc = cutoff < R / 7 ? cutoff : R / 7;
        double f = 2.0 * std::sin(PI * fc / R);
        // The order matters: low takes the band value of the previous sample, then high uses the
        // new low, and band is updated last.
        low += f * band;
        double high = in - low - q * band;
        band += f * high;
        return low;
    }
    // Reads the band-pass state left by the latest step(), so step() has to run first for each
    // sample.
    double band_out() const { return band; }
};

// One-pole high-pass.
struct HighPass {
    // The factor a shrinks as the cutoff rises: 600 Hz gives about 0.92, 7000 Hz about 0.50. With
    // a constant input the difference term is zero and out decays towards zero.
    double prev_in = 0, out = 0, a;
    explicit HighPass(double cutoff) : a(1.0 / (1.0 + 2.0 * PI * cutoff / R)) {}
    double step(double in)
    {
        out = a * (out + in - prev_in);
        prev_in = in;
        return out;
    }
};

void normalize(std::vector<float>& w, double peak = 0.95)
{
    double m = 0.0;
    for (float v : w)
        m = std::max(m, double(std::fabs(v)));
    // A silent buffer has no peak to divide by and is left as it is.
    if (m > 0.0)
        for (float& v : w)
            v = float(v * peak / m);
}

// Soft clipping that thickens a drum: tanh(drive x), scaled back to the same peak.
void saturate(std::vector<float>& w, double drive)
{
    // An input of 1 would come out at exactly 0.95. With drive 2.5, 0.3 rises to about 0.61 while
    // 0.95 stays near 0.95, so quiet parts gain the most. The curve depends on level, hence
    // normalize() runs before it; drive must not be zero.
    double k = 1.0 / std::tanh(drive);
    for (float& v : w)
        v = float(std::tanh(drive * v) * k * 0.95);
}

// Short fades at both ends of a one-shot so it starts and ends without a click.
void fade_edges(std::vector<float>& w, int in = 16, int out = 256)
{
    int n = int(w.size());
    // The first sample is multiplied by 0. The i < n tests keep both fades inside a buffer shorter
    // than the fade.
    for (int i = 0; i < in && i < n; ++i)
        w[size_t(i)] *= float(double(i) / in);
    for (int i = 0; i < out && i < n; ++i)
        w[size_t(n - 1 - i)] *= float(double(i) / out);
}

// A seamless loop: voices of whole cycles in `len` samples, filtered by a low-pass run over
// three turns of the loop, the last of which is kept.
struct Voice {
    // Borrowed, not owned: the table has to live until loop_of() returns.
    const std::vector<double>* table;
    // The pitch is cycles * R / len, so 440 cycles in the 88200 samples of LOOP2 sound at 220 Hz.
    // Being an integer is what makes the oscillator meet itself at the loop point.
    int cycles;  // whole cycles in the loop
    double gain;
};

// The filter starts from rest, so its first turn carries a start-up transient. The earlier turns
// let that die away, and the kept turn then ends in nearly the state it began with, which hides
// the seam.
std::vector<float> loop_of(const std::vector<Voice>& voices, int len, double cutoff, double q)
{
    std::vector<float> w(static_cast<size_t>(len));
    Svf f;
    for (int turn = 0; turn < 3; ++turn)
        for (int i = 0; i < len; ++i) {
            double s = 0.0;
            for (const Voice& v : voices)
                s += v.gain * lookup(*v.table, double(v.cycles) * i / len);
            // A cutoff of 0 bypasses the filter, as the choir does.
            double y = cutoff > 0 ? f.step(s, cutoff, q) : s;
            if (turn == 2)
                w[size_t(i)] = float(y);
        }
    return w;
}

// --- drums ---------------------------------------------------------------------------------

std::vector<float> kick()
{
    int n = int(0.42 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(7);
    double ph = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        // The pitch starts at 48 + 120 + 40 = 208 Hz and settles at 48 Hz; the 6 ms term only
        // sharpens the attack.
        double freq = 48.0 + 120.0 * std::exp(-t / 0.03) + 40.0 * std::exp(-t / 0.006);
        // The phase is summed sample by sample because the frequency moves. Multiplying the
        // current frequency by t would bend the sweep away from the intended pitches.
        ph += freq / R;
        double body = std::sin(2.0 * PI * ph) * std::exp(-t / 0.22);
        double click = nz.next() * std::exp(-t / 0.002) * 0.35;
        // tanh keeps the sum of body and click within -1..1, so this drum needs no normalize().
        w[size_t(i)] = float(std::tanh(1.8 * (body + click)));
    }
    fade_edges(w, 4, 400);
    return w;
}

std::vector<float> snare()
{
    int n = int(0.32 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(11);
    Svf bp;
    HighPass hp(600);
    double ph = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        ph += (185.0 + 60.0 * std::exp(-t / 0.01)) / R;
        double tone = std::sin(2.0 * PI * ph) * std::exp(-t / 0.05) * 0.7;
        // The returned low-pass value is ignored here; the next line reads both filter states to
        // mix mostly band-pass with a little low-pass noise.
        bp.step(nz.next(), 3500.0, 0.9);
        double noise = hp.step(bp.band_out() + bp.low * 0.3) * std::exp(-t / 0.15);
        w[size_t(i)] = float(tone + noise * 1.3);
    }
    // Levelling comes first so that saturate() meets a known peak, and the fades come last so that
    // the ends stay at zero.
    normalize(w);
    saturate(w, 2.5);
    fade_edges(w, 4, 300);
    return w;
}

std::vector<float> clap()
{
    int n = int(0.35 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(23);
    Svf bp;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double env = 0.0;
        // Three short bursts start at 0, 11 and 22 ms, and a longer tail at 33 ms. Taking the
        // maximum instead of the sum keeps each hit at 1: at 11 ms the first burst still has 0.11,
        // yet the envelope is 1, not 1.11.
        for (int b = 0; b < 3; ++b) {
            double tb = t - b * 0.011;
            if (tb >= 0)
                env = std::max(env, std::exp(-tb / 0.005));
        }
        if (t >= 0.033)
            env = std::max(env, 0.8 * std::exp(-(t - 0.033) / 0.15));
        bp.step(nz.next(), 1250.0, 0.6);
        w[size_t(i)] = float(bp.band_out() * env);
    }
    normalize(w);
    saturate(w, 2.5);
    fade_edges(w, 4, 300);
    return w;
}

// Six detuned square waves, the usual recipe for a metallic cymbal tone.
double metal(double t, double scale)
{
    static const double f[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double s = 0.0;
    // Only the sign of each sine is used, which makes a square of ±1; dividing by six keeps the
    // mix within -1..1. A scale of 2.0 places the tones between 410.6 and 1600 Hz.
    for (double x : f)
        s += std::sin(2.0 * PI * x * scale * t) > 0 ? 1.0 : -1.0;
    return s / 6.0;
}

// noise_mix blends from pure metal tone at 0 to pure noise at 1. Two high-passes in series double
// the slope that one would give, and the envelope is applied after them so that their ringing
// fades with the hit.
std::vector<float> cymbal(double seconds, double decay, double noise_mix, double hp_cut,
                          double scale, uint32_t seed)
{
    int n = int(seconds * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(seed);
    HighPass h1(hp_cut), h2(hp_cut);
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double s = metal(t, scale) * (1.0 - noise_mix) + nz.next() * noise_mix;
        double env = std::exp(-t / decay) * (t < 0.001 ? t / 0.001 : 1.0);
        w[size_t(i)] = float(h2.step(h1.step(s)) * env);
    }
    normalize(w);
    fade_edges(w, 4, 600);
    return w;
}

std::vector<float> tom()
{
    int n = int(0.5 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(31);
    double ph = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        // Falls from 160 Hz to 100 Hz, the pitch the recipe table gives for this sample.
        ph += (100.0 + 60.0 * std::exp(-t / 0.05)) / R;
        double s =
            std::sin(2.0 * PI * ph) * std::exp(-t / 0.22) + nz.next() * 0.15 * std::exp(-t / 0.01);
        w[size_t(i)] = float(std::tanh(1.4 * s));
    }
    fade_edges(w, 4, 400);
    return w;
}

// --- pitched one-shots -----------------------------------------------------------------------

// Plucked saw bass at 110 Hz through a resonant low-pass that closes quickly.
std::vector<float> bass()
{
    const std::vector<double> saw = cycle(SAW, 120);
    const std::vector<double> sq = cycle(SQUARE, 120);
    int n = int(0.9 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Svf f;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double ph = 110.0 * t;
        // The square runs at half the phase and so sounds an octave lower, at 55 Hz. The phase can
        // be a plain product here because the pitch is constant.
        double s =
            lookup(saw, ph) * 0.7 + lookup(sq, ph * 0.5) * 0.35 + std::sin(2 * PI * ph) * 0.4;
        // The cutoff falls from 2860 Hz towards 260 Hz, with most of the drop in the first 0.2
        // seconds.
        double cut = 260.0 + 2600.0 * std::exp(-t / 0.07);
        double y = f.step(s, cut, 0.45);
        double env = std::exp(-t / 0.45) * (t < 0.002 ? t / 0.002 : 1.0);
        w[size_t(i)] = float(std::tanh(1.5 * y) * env);
    }
    normalize(w);
    fade_edges(w, 8, 800);
    return w;
}

std::vector<float> arp_pluck()
{
    const std::vector<double> pulse = cycle(PULSE25, 24);
    int n = int(0.45 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Svf f;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        // The second pulse is 0.4 % sharp, 441.76 Hz against 440, so the two drift apart at 1.76
        // Hz and thicken the tone.
        double s = lookup(pulse, 440.0 * t) + 0.4 * lookup(pulse, 440.0 * 1.004 * t);
        // The sweep starts at 8200 Hz, above the filter's ceiling, so the cutoff stays at 6300 Hz
        // for about the first 16 ms before it begins to close.
        double y = f.step(s, 1200.0 + 7000.0 * std::exp(-t / 0.05), 0.8);
        w[size_t(i)] = float(y * std::exp(-t / 0.11));
    }
    normalize(w);
    fade_edges(w, 8, 400);
    return w;
}

// Two-operator FM with a decaying index.
std::vector<float> fm(double seconds, double carrier, double ratio, double index,
                      double index_decay, double decay, double shimmer_ratio, double shimmer)
{
    int n = int(seconds * R);
    std::vector<float> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        // The index sets how strong the sidebands are, so the tone starts bright and turns into a
        // plain sine as it decays.
        double idx = index * std::exp(-t / index_decay);
        double m = std::sin(2.0 * PI * carrier * ratio * t);
        double s = std::sin(2.0 * PI * carrier * t + idx * m);
        // An extra partial that dies in 0.3 of the main decay time; a shimmer of 0 leaves it out,
        // as the bell does.
        s += shimmer * std::sin(2.0 * PI * carrier * shimmer_ratio * t) *
             std::exp(-t / (decay * 0.3));
        double env = std::exp(-t / decay) * (t < 0.003 ? t / 0.003 : 1.0);
        w[size_t(i)] = float(s * env);
    }
    normalize(w);
    fade_edges(w, 8, 800);
    return w;
}

std::vector<float> glitter()
{
    std::vector<float> w = fm(1.2, 880.0, 4.0, 2.0, 0.12, 0.35, 7.13, 0.35);
    Noise nz(41);
    HighPass h1(6000), h2(6000);
    for (size_t i = 0; i < w.size(); ++i) {
        double t = double(i) / R;
        // fm() has already brought the tone to its full peak, so adding this burst can exceed it.
        // That is why the result is normalized and faded a second time.
        w[i] += float(h2.step(h1.step(nz.next())) * 0.9 * std::exp(-t / 0.05));
    }
    normalize(w);
    fade_edges(w, 8, 800);
    return w;
}

// The sync channel's tick plays in the groove: a bright, dry hat accent (the metallic
// squares and noise of the hats, high-passed) with a faint click of tone on its attack.
std::vector<float> tick()
{
    int n = int(0.09 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(43);
    HighPass h1(5500), h2(5500);
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double metal_noise = metal(t, 2.6) * 0.45 + nz.next() * 0.55;
        double s = h2.step(h1.step(metal_noise)) * std::exp(-t / 0.022);
        s += std::sin(2.0 * PI * 1760.0 * t) * 0.25 * std::exp(-t / 0.006);
        w[size_t(i)] = float(s);
    }
    normalize(w);
    fade_edges(w, 4, 200);
    return w;
}

// An electro tom: a square-ish tone dropping fast from 1.2 kHz to 110 Hz, with a noise burst
// on top; short enough to sit on a beat as a drum of the kit rather than a laser.
std::vector<float> zap()
{
    int n = int(0.42 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(47);
    Svf f;
    double ph = 0.0;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double freq = 110.0 + 1100.0 * std::exp(-t / 0.03);
        ph += freq / R;
        double s = std::sin(2.0 * PI * ph) + 0.35 * std::sin(6.0 * PI * ph);
        s += f.step(nz.next(), 3000.0 * std::exp(-t / 0.1) + 200.0, 0.5) * std::exp(-t / 0.04);
        w[size_t(i)] = float(std::tanh(1.3 * s) * std::exp(-t / 0.1));
    }
    normalize(w);
    fade_edges(w, 4, 600);
    return w;
}

std::vector<float> stab(bool major)
{
    const std::vector<double> saw = cycle(SAW, 60);
    // Semitones above the 220 Hz root; only the third differs between the two chords.
    const int minor_chord[4] = {0, 3, 7, 12};
    const int major_chord[4] = {0, 4, 7, 12};
    const int* chord = major ? major_chord : minor_chord;
    int n = int(0.7 * R);
    std::vector<float> w(static_cast<size_t>(n));
    Svf f;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double s = 0.0;
        for (int k = 0; k < 4; ++k) {
            // Equal temperament: 7 semitones give 220 * 2^(7/12) = 329.6 Hz.
            double fr = 220.0 * std::pow(2.0, chord[k] / 12.0);
            // The detuned copy starts 0.3 of a cycle later, so the pair does not begin in phase
            // and spike at the attack.
            s += lookup(saw, fr * t) + lookup(saw, fr * 1.006 * t + 0.3);
        }
        double y = f.step(s, 700.0 + 5500.0 * std::exp(-t / 0.09), 0.7);
        w[size_t(i)] = float(y * std::exp(-t / 0.2) * (t < 0.002 ? t / 0.002 : 1.0));
    }
    normalize(w);
    fade_edges(w, 8, 800);
    return w;
}

std::vector<float> riser()
{
    double len = 3.6;
    int n = int(len * R);
    std::vector<float> w(static_cast<size_t>(n));
    Noise nz(53);
    Svf f;
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        double x = t / len;
        // The sweep is exponential, 250 Hz at the start and 10000 Hz at the end, so it climbs
        // evenly in pitch. The filter stops following at 6300 Hz, about 3.15 seconds in; after
        // that only the gain below keeps rising.
        double cut = 250.0 * std::pow(40.0, x);
        f.step(nz.next(), cut, 0.25);
        w[size_t(i)] = float(f.band_out() * (0.05 + x * x));
    }
    normalize(w);
    fade_edges(w, 64, 200);
    return w;
}

std::vector<float> piano()
{
    int n = int(2.4 * R);
    std::vector<float> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double t = i / R;
        // The index falls from 1.55 to 0.15 and not to zero, so the tail keeps a few overtones.
        // The modulator shares the carrier's frequency, which makes the overtones harmonic.
        double idx = 1.4 * std::exp(-t / 0.35) + 0.15;
        double s = std::sin(2.0 * PI * 440.0 * t + idx * std::sin(2.0 * PI * 440.0 * t));
        s += 0.2 * std::sin(2.0 * PI * 440.0 * 7.0 * t) * std::exp(-t / 0.02);
        double env = std::exp(-t / 0.8) * (t < 0.002 ? t / 0.002 : 1.0);
        w[size_t(i)] = float(s * env);
    }
    normalize(w);
    fade_edges(w, 8, 800);
    return w;
}

// --- loops -------------------------------------------------------------------------------------

constexpr int LOOP2 = 88200;  // two seconds: whole cycles of 0.5 Hz steps

std::vector<float> sub_bass()
{
    // A saw limited to one harmonic is a pure sine of amplitude 1.
    static const std::vector<double> sine = cycle(SAW, 1);
    static const std::vector<double> saw = cycle(SAW, 40);
    // 55 Hz sine, two saws 0.5 Hz apart.
    std::vector<float> w =
        loop_of({{&sine, 110, 1.0}, {&saw, 110, 0.35}, {&saw, 111, 0.35}}, LOOP2, 420.0, 0.7);
    normalize(w);
    return w;
}

// Neighbouring saws differ by whole cycles per loop, so their beating also repeats after two
// seconds and the loop point stays hidden. The spread runs from 218.5 to 221.5 Hz.
std::vector<float> pad()
{
    static const std::vector<double> saw = cycle(SAW, 45);
    static const std::vector<double> sq = cycle(SQUARE, 45);
    // 220 Hz: five saws spread by half-hertz steps, a square an octave down.
    std::vector<float> w = loop_of({{&saw, 440, 0.5},
                                    {&saw, 441, 0.45},
                                    {&saw, 439, 0.45},
                                    {&saw, 443, 0.3},
                                    {&saw, 437, 0.3},
                                    {&sq, 220, 0.25}},
                                   LOOP2, 2400.0, 0.9);
    normalize(w);
    return w;
}

std::vector<float> choir()
{
    // An "aah": harmonics of 220 Hz weighted by three formants, two voices slightly apart.
    std::vector<double> t(TABLE, 0.0);
    // Each row is centre in Hz, width in Hz and strength.
    const double formant[3][3] = {{750, 110, 1.0}, {1180, 130, 0.5}, {2800, 220, 0.25}};
    for (int k = 1; k < 60; ++k) {
        double fr = 220.0 * k;
        double a = 0.0;
        for (const auto& fm : formant) {
            double d = (fr - fm[0]) / fm[1];
            a += fm[2] * std::exp(-0.5 * d * d);
        }
        // A small floor keeps harmonics between the formants audible. At k = 3 (660 Hz) the first
        // formant gives 0.72 and the floor 0.05, about 0.77 in all; at k = 8 (1760 Hz) the floor's
        // 0.019 is nearly everything.
        a += 0.15 / k;
        for (int i = 0; i < TABLE; ++i)
            t[size_t(i)] += a * std::sin(2.0 * PI * k * i / TABLE + k * 0.7);
    }
    // The table already holds the vowel's spectrum, so the low-pass is switched off with a cutoff
    // of 0.
    std::vector<float> w =
        loop_of({{&t, 440, 1.0}, {&t, 441, 0.8}, {&t, 439, 0.6}}, LOOP2, 0.0, 0.0);
    normalize(w);
    return w;
}

std::vector<float> square_lead()
{
    // 440 Hz; 18 harmonics keep the highest melody notes (C-6) below the Nyquist limit.
    static const std::vector<double> sq = cycle(SQUARE, 18);
    static const std::vector<double> saw = cycle(SAW, 18);
    // The squares are 1 Hz apart, at 440 and 441 Hz, with the saw half a hertz below them.
    std::vector<float> w =
        loop_of({{&sq, 880, 0.7}, {&sq, 882, 0.5}, {&saw, 879, 0.3}}, LOOP2, 5000.0, 1.0);
    normalize(w);
    return w;
}

// The leads' upper samples, for their top notes: the same voices with fewer harmonics and a
// lower filter, so that played up to three and a half times faster nothing passes the Nyquist
// limit and folds back as a whistle.
std::vector<float> square_lead_high()
{
    static const std::vector<double> sq = cycle(SQUARE, 7);
    static const std::vector<double> saw = cycle(SAW, 6);
    std::vector<float> w =
        loop_of({{&sq, 880, 0.7}, {&sq, 882, 0.5}, {&saw, 879, 0.3}}, LOOP2, 3200.0, 0.9);
    normalize(w);
    return w;
}

std::vector<float> saw_lead_high()
{
    static const std::vector<double> saw = cycle(SAW, 6);
    static const std::vector<double> low = cycle(SAW, 12);
    std::vector<float> w =
        loop_of({{&saw, 880, 0.6}, {&saw, 883, 0.45}, {&saw, 877, 0.45}, {&low, 440, 0.3}}, LOOP2,
                3200.0, 0.9);
    normalize(w);
    return w;
}

std::vector<float> saw_lead()
{
    static const std::vector<double> saw = cycle(SAW, 18);
    // Three saws within 1.5 Hz of 440 Hz, plus one with half the cycles, an octave below.
    std::vector<float> w =
        loop_of({{&saw, 880, 0.6}, {&saw, 883, 0.45}, {&saw, 877, 0.45}, {&saw, 440, 0.3}}, LOOP2,
                6000.0, 1.0);
    normalize(w);
    return w;
}

// A breathy pad an octave over the strings: triangles and a soft saw, slowly beating, with
// band-passed noise for air. Played in pairs panned apart, it is the mix's width.
std::vector<float> air_pad()
{
    static const std::vector<double> tri = cycle(TRIANGLE, 31);
    static const std::vector<double> saw = cycle(SAW, 24);
    std::vector<float> w =
        loop_of({{&tri, 880, 0.7}, {&tri, 883, 0.6}, {&saw, 878, 0.25}, {&tri, 1760, 0.15}}, LOOP2,
                3200.0, 1.1);
    // Air: noise band-passed around 7 kHz, a shimmer over the mix, made periodic by a circular
    // pass like the tones.
    Noise nz(59);
    std::vector<double> air(w.size());
    for (double& a : air)
        a = nz.next();
    Svf f;
    for (int turn = 0; turn < 2; ++turn)
        for (size_t i = 0; i < air.size(); ++i) {
            f.step(air[i], 7000.0, 1.0);
            if (turn == 1)
                w[i] += float(f.band_out() * 1.3);
        }
    normalize(w);
    return w;
}

// --- instrument table ----------------------------------------------------------------------------

struct Recipe {
    const char* name;
    std::vector<float> (*wave)();
    double tone_hz;    // 0: unpitched, C-4 plays the sample at its own rate
    bool loop;         // the whole sample loops
    int volume;        // sample volume 0..64
    int panning;       // 0..255
    int attack_ticks;  // loops: volume envelope rise
    int release;       // fadeout after key off
    int vib_depth;     // auto-vibrato
    std::vector<float> (*high)() = nullptr;  // a second sample for the notes from G-5 up
};

std::vector<float> crash() { return cymbal(2.2, 0.9, 0.55, 3500, 1.9, 61); }
std::vector<float> ride() { return cymbal(1.4, 0.6, 0.2, 5000, 3.1, 67); }
std::vector<float> hat() { return cymbal(0.2, 0.07, 0.55, 6000, 2.0, 71); }
std::vector<float> open_hat() { return cymbal(0.6, 0.22, 0.5, 7000, 2.0, 73); }
std::vector<float> bell() { return fm(2.6, 440.0, 3.5, 2.2, 0.5, 0.9, 0.0, 0.0); }
std::vector<float> stab_minor() { return stab(false); }
std::vector<float> stab_major() { return stab(true); }

const Recipe RECIPES[SYN_COUNT] = {
    {"kick", kick, 0, false, 58, 128, 0, 0, 0},
    {"snare", snare, 0, false, 60, 128, 0, 0, 0},
    {"clap", clap, 0, false, 58, 128, 0, 0, 0},
    {"closed hat", hat, 0, false, 64, 150, 0, 0, 0},
    {"open hat", open_hat, 0, false, 44, 150, 0, 0, 0},
    {"crash", crash, 0, false, 36, 110, 0, 0, 0},
    {"ride", ride, 0, false, 40, 160, 0, 0, 0},
    {"tom", tom, 100.0, false, 50, 128, 0, 0, 0},
    {"bass", bass, 110.0, false, 52, 128, 0, 0, 0},
    {"sub bass", sub_bass, 55.0, true, 44, 128, 1, 1200, 0},
    {"strings pad", pad, 220.0, true, 26, 128, 12, 700, 0},
    {"choir", choir, 220.0, true, 28, 128, 24, 600, 0},
    {"square lead", square_lead, 440.0, true, 34, 128, 2, 1400, 6, square_lead_high},
    {"saw lead", saw_lead, 440.0, true, 30, 128, 2, 1400, 5, saw_lead_high},
    {"arp pluck", arp_pluck, 440.0, false, 32, 128, 0, 0, 0},
    {"bell", bell, 440.0, false, 34, 128, 0, 0, 0},
    {"minor stab", stab_minor, 220.0, false, 44, 128, 0, 0, 0},
    {"riser", riser, 0, false, 30, 128, 0, 0, 0},
    {"tick", tick, 1760.0 / 4.0, false, 24, 128, 0, 0, 0},
    {"glitter", glitter, 880.0, false, 34, 128, 0, 0, 0},
    {"zap", zap, 0, false, 40, 128, 0, 0, 0},
    {"major stab", stab_major, 220.0, false, 44, 128, 0, 0, 0},
    {"e-piano", piano, 440.0, false, 38, 128, 0, 0, 0},
    {"air pad", air_pad, 440.0, true, 24, 128, 30, 500, 0},
};

}  // namespace

// A number outside 1..SYN_COUNT gives an empty waveform.
std::vector<float> synth_wave(int which)
{
    if (which < 1 || which > SYN_COUNT)
        return {};
    return RECIPES[which - 1].wave();
}

XmInstrument synth_instrument(int which)
{
    XmInstrument ins;
    if (which < 1 || which > SYN_COUNT)
        return ins;
    const Recipe& r = RECIPES[which - 1];
    ins.name = r.name;
    double c4 = 261.6256;
    XmSample s = xm_sample_from_floats(r.name, r.wave(), R, r.tone_hz > 0 ? r.tone_hz : c4, c4);
    s.volume = uint8_t(r.volume);
    s.panning = uint8_t(r.panning);
    if (r.loop) {
        s.loop = XM_LOOP_FORWARD;
        s.loop_start = 0;
        s.loop_length = uint32_t(s.data.size());
        // Rise, hold at the sustain point until key off, then fade out.
        ins.volume_envelope.points = {
            {0, 0}, {uint16_t(r.attack_ticks), 64}, {uint16_t(r.attack_ticks + 40), 56}};
        ins.volume_envelope.sustain = 2;
        ins.fadeout = uint16_t(r.release);
    }
    if (r.vib_depth) {
        ins.vibrato_type = 0;
        ins.vibrato_sweep = 60;
        ins.vibrato_depth = uint8_t(r.vib_depth);
        ins.vibrato_rate = 10;
    }
    ins.samples.push_back(s);
    if (r.high) {
        XmSample hi = xm_sample_from_floats(r.name, r.high(), R, r.tone_hz, c4);
        hi.volume = s.volume;
        hi.panning = s.panning;
        hi.loop = s.loop;
        hi.loop_start = 0;
        hi.loop_length = uint32_t(hi.data.size());
        ins.samples.push_back(std::move(hi));
        constexpr int G5 = 5 * 12 + 7;  // note index from C-0
        for (int n = G5; n < 96; ++n)
            ins.note_sample[size_t(n)] = 1;
    }
    return ins;
}
