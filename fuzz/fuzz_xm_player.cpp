// libxmp behind the XM guard, structure-aware: the input is not a module but the choices that
// build one (with the data builder's XM writer), so that nearly every run is a well-formed
// module that the guard accepts, with extreme but legal values: any effect and parameter, odd
// loops, envelopes at their limits, tempo and BPM at their ends, the tracker names libxmp plays
// quirks for, and a little damage on top.
// Each that the guard passes goes through the show's module entry: its cells made safe, loaded
// and played for a few seconds. A crash here is a hole in the guard.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "platform/xm_guard.h"
#include "xm_writer.h"

namespace {

XmEnvelope envelope(FuzzedDataProvider& in)
{
    XmEnvelope e;
    const int points = in.ConsumeIntegralInRange(0, XM_MAX_ENVELOPE_POINTS);
    uint16_t x = 0;
    for (int i = 0; i < points; ++i) {
        x = uint16_t(x + in.ConsumeIntegralInRange(0, 400));
        e.points.push_back({x, uint16_t(in.ConsumeIntegralInRange(0, 64))});
    }
    if (points > 0) {
        if (in.ConsumeBool())
            e.sustain = in.ConsumeIntegralInRange(0, points - 1);
        if (in.ConsumeBool()) {
            e.loop_start = in.ConsumeIntegralInRange(0, points - 1);
            e.loop_end = in.ConsumeIntegralInRange(e.loop_start, points - 1);
        }
    }
    return e;
}

XmSample sample(FuzzedDataProvider& in)
{
    XmSample s;
    s.name = "s";
    s.sixteen_bit = in.ConsumeBool();
    const int length = in.ConsumeIntegralInRange(0, 3000);
    for (int i = 0; i < length; ++i)
        s.data.push_back(s.sixteen_bit ? int16_t(i * 7919) : int16_t(int8_t(i * 37)));
    s.loop = XmLoop(in.ConsumeIntegralInRange(0, 2));
    s.loop_start = in.ConsumeIntegral<uint16_t>();  // may lie past the sample: libxmp's to handle
    s.loop_length = in.ConsumeIntegral<uint16_t>();
    s.volume = uint8_t(in.ConsumeIntegralInRange(0, 64));
    s.finetune = in.ConsumeIntegral<int8_t>();
    s.panning = in.ConsumeIntegral<uint8_t>();
    s.relative_note = in.ConsumeIntegral<int8_t>();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    FuzzedDataProvider in(data, size);
    // Damage applied to the written module: a few bytes changed and its end cut off, so that
    // what the guard lets through beyond the writer's rules (cells naming missing instruments,
    // notes past the keyboard, F00, envelope indices past the points, a short last sample) is
    // played too. Chosen first, while the input lasts.
    struct Hit {
        uint32_t at;
        uint8_t value;
    };
    std::vector<Hit> hits(size_t(in.ConsumeIntegralInRange(0, 3)));
    for (Hit& h : hits)
        h = {in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint8_t>()};
    const size_t cut = in.ConsumeIntegralInRange<size_t>(0, 64);
    XmModule m = xm_module("fuzz", in.ConsumeIntegralInRange(1, 8));
    // libxmp plays FastTracker 2's quirks for two of these names, and lifts the speed and BPM
    // limits for the last.
    const char* trackers[] = {"retrace-data", "FastTracker v2.00", "OpenMPT 1.31",
                              "MED2XM by J.Pynnone"};
    m.tracker = trackers[in.ConsumeIntegralInRange(0, 3)];
    m.linear = in.ConsumeBool();
    m.tempo = in.ConsumeIntegralInRange(1, 31);
    m.bpm = in.ConsumeIntegralInRange(32, 255);
    const int instruments = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < instruments; ++i) {
        XmInstrument& ins = xm_add_instrument(m, "i");
        const int samples = in.ConsumeIntegralInRange(0, 3);
        for (int s = 0; s < samples; ++s)
            ins.samples.push_back(sample(in));
        for (auto& n : ins.note_sample)
            n = samples ? uint8_t(in.ConsumeIntegralInRange(0, samples - 1)) : 0;
        ins.volume_envelope = envelope(in);
        ins.panning_envelope = envelope(in);
        ins.vibrato_type = in.ConsumeIntegral<uint8_t>();
        ins.vibrato_sweep = in.ConsumeIntegral<uint8_t>();
        ins.vibrato_depth = in.ConsumeIntegral<uint8_t>();
        ins.vibrato_rate = in.ConsumeIntegral<uint8_t>();
        ins.fadeout = in.ConsumeIntegral<uint16_t>();
    }
    const int patterns = in.ConsumeIntegralInRange(1, 4);
    for (int p = 0; p < patterns; ++p) {
        const int rows = in.ConsumeIntegralInRange(1, 64);
        xm_add_pattern(m, rows);
        for (int r = 0; r < rows && in.remaining_bytes() > 0; ++r)
            for (int c = 0; c < m.channels; ++c) {
                if (!in.ConsumeBool())
                    continue;
                XmEvent& e = xm_event(m, p, r, c);
                e.note = uint8_t(in.ConsumeIntegralInRange(0, 97));
                e.instrument = uint8_t(in.ConsumeIntegralInRange(0, instruments));
                e.volume = in.ConsumeIntegral<uint8_t>();
                e.effect = uint8_t(in.ConsumeIntegralInRange(0, 35));
                e.param = in.ConsumeIntegral<uint8_t>();
            }
    }
    const int orders = in.ConsumeIntegralInRange(1, 8);
    for (int o = 0; o < orders; ++o)
        m.orders.push_back(uint8_t(in.ConsumeIntegralInRange(0, patterns - 1)));
    m.restart = in.ConsumeIntegralInRange(0, orders - 1);

    std::string error;
    std::vector<uint8_t> bytes = xm_write(m, &error);
    if (bytes.empty())
        return 0;
    for (const Hit& h : hits)
        bytes[h.at % bytes.size()] = h.value;
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    if (!xm_guard_check(bytes.data(), bytes.size(), nullptr))
        return 0;
    fuzz_play_module(bytes.data(), bytes.size(), 400 * 160, nullptr);
    return 0;
}
