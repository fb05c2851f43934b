// Instrument synthesis for the show's module: every sample is computed here, from oscillators,
// noise and filters, into float buffers that the XM writer turns into 16-bit samples.
#pragma once

#include "xm_writer.h"

#include <string>
#include <vector>

// Sample rate of every synthesized sample.
constexpr double SYNTH_RATE = 44100.0;

// The instruments of "ilvano.xm", numbered from 1 as the tracker does. The first channel's
// instruments 20 and 21 are what the show listens for.
enum SynthInstrument : int {
    SYN_KICK = 1,
    SYN_SNARE,
    SYN_CLAP,
    SYN_HAT,
    SYN_OPEN_HAT,
    SYN_CRASH,
    SYN_RIDE,
    SYN_TOM,
    SYN_BASS,
    SYN_SUB,
    SYN_PAD,
    SYN_CHOIR,
    SYN_LEAD,
    SYN_SAW_LEAD,
    SYN_ARP,
    SYN_BELL,
    SYN_STAB_MINOR,
    SYN_RISER,
    SYN_TICK,     // 19: the sync channel's other note, between flare hits
    SYN_GLITTER,  // 20: flare hits
    SYN_ZAP,      // 21: tunnel reversals and scene pushes
    SYN_STAB_MAJOR,
    SYN_PIANO,
    SYN_AIR,  // the wide pad: played left and right a third apart
    SYN_COUNT = SYN_AIR
};

// Builds instrument `which` (1..SYN_COUNT): its name, sample, envelopes and tuning.
XmInstrument synth_instrument(int which);

// The raw waveform of instrument `which` before conversion (for inspection and tests).
std::vector<float> synth_wave(int which);
