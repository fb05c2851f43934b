// Keyframer tracks: key lists, Kochanek-Bartels tangents, squad control rotations, the ease
// curve, the cursor-based segment search and the per-kind evaluators.
#include "scene3d/keyframer.h"

#include <cmath>

#include "scene3d/math.h"

namespace {

constexpr int CELLS = 4;  // value, tangents: four cells, so scalar and vector tracks share code

// A key's four value cells as floats (scalar, vector and rotation tracks).
float cell(const Key* k, int i) { return k->value.f[i]; }

// The 32-bit integer in a key's first value cell (morph and hide tracks).
int32_t key_int(const Key* k) { return k->value.i[0]; }

// Continuity-adjusted spacing factors of a key from the frame distances to its neighbours.
// Keys that share their frames with both neighbours have no spacing at all: they count as
// evenly spaced instead of dividing zero by zero.
void spacing(float dp, float dn, float c, float* adj_in, float* adj_out)
{
    float sum = dp + dn;
    float in = sum != 0.0f ? 2.0f * dp / sum : 1.0f;
    float out = sum != 0.0f ? 2.0f * dn / sum : 1.0f;
    float ac = std::fabs(c);
    *adj_in = in + ac - in * ac;
    *adj_out = out + ac - out * ac;
}

// Both tangents of key k with a previous neighbour (values pp at frame fp) and a next one
// (values pn at frame fn).
void kb_tangents(Key* k, const float* pp, float fp, const float* pn, float fn)
{
    float adj_in, adj_out;
    spacing(k->frame - fp, fn - k->frame, k->continuity, &adj_in, &adj_out);
    float t = k->tension, c = k->continuity, b = k->bias;
    for (int i = 0; i < CELLS; ++i) {
        float g1 = cell(k, i) - pp[i];
        float g2 = pn[i] - cell(k, i);
        k->tangent_in[i] = 0.5f * (1.0f - t) * adj_in *
                           ((1.0f - c) * (1.0f + b) * g1 + (1.0f + c) * (1.0f - b) * g2);
        k->tangent_out[i] = 0.5f * (1.0f - t) * adj_out *
                            ((1.0f + c) * (1.0f + b) * g1 + (1.0f - c) * (1.0f - b) * g2);
    }
}

void values(const Key* k, float* out)
{
    for (int i = 0; i < CELLS; ++i)
        out[i] = cell(k, i);
}

// num / den, or 0 when the frames give no distance to divide by.
float ratio(float num, float den) { return den != 0.0f ? num / den : 0.0f; }

// Two frame numbers further apart than one full turn of the cumulative angle.
bool beyond_turn(float a, float b) { return std::fabs(a - b) > 6.283184307180001; }

// The rotation controls of key k with optional neighbours.
void rotation_controls(Key* k, const Key* prev, const Key* next)
{
    const Quat& q = k->abs_rotation;
    Quat g_in{}, g_out{};
    if (prev) {
        if (beyond_turn(cell(k, 0), cell(prev, 0))) {
            quat_set(0.0f, 1.5707964f * cell(k, 1), 1.5707964f * cell(k, 2),
                     1.5707964f * cell(k, 3), g_in);
        } else {
            Quat p = prev->abs_rotation;
            if (quat_dot(p, q) < 0.0f)
                quat_unit_conjugate(p, p);
            quat_log_ratio(p, q, g_in);
        }
    }
    if (next) {
        if (beyond_turn(cell(next, 0), cell(k, 0))) {
            quat_set(0.0f, 1.5707964f * cell(next, 1), 1.5707964f * cell(next, 2),
                     1.5707964f * cell(next, 3), g_out);
        } else {
            Quat p = next->abs_rotation;
            if (quat_dot(p, q) < 0.0f)
                quat_unit_conjugate(p, p);
            quat_log_ratio(q, p, g_out);
        }
    }
    if (!prev)
        g_in = g_out;
    if (!next)
        g_out = g_in;

    float adj_in = 1.0f, adj_out = 1.0f;
    if (prev && next)
        spacing(k->frame - prev->frame, next->frame - k->frame, k->continuity, &adj_in, &adj_out);

    float t = k->tension, c = k->continuity, b = k->bias;
    const float gi[4] = {g_in.w, g_in.x, g_in.y, g_in.z};
    const float go[4] = {g_out.w, g_out.x, g_out.y, g_out.z};
    float ea[4], eb[4];
    for (int i = 0; i < 4; ++i) {
        float td = 0.5f * (1.0f - t) * adj_out *
                   ((1.0f + c) * (1.0f + b) * gi[i] + (1.0f - c) * (1.0f - b) * go[i]);
        float ts = 0.5f * (1.0f - t) * adj_in *
                   ((1.0f - c) * (1.0f + b) * gi[i] + (1.0f + c) * (1.0f - b) * go[i]);
        ea[i] = 0.5f * (td - go[i]);
        eb[i] = 0.5f * (gi[i] - ts);
    }
    Quat e;
    quat_set(ea[0], ea[1], ea[2], ea[3], e);
    quat_exp(e, e);
    quat_mul(q, e, k->ctrl_out);
    quat_set(eb[0], eb[1], eb[2], eb[3], e);
    quat_exp(e, e);
    quat_mul(q, e, k->ctrl_in);
}

// The segment search: from the cursor when the frame is not before it, else from the first
// key; the key found starts the segment and becomes the cursor. A frame equal to a key's
// frame stays in the segment that ends at that key.
Key* find_segment(Track* track, float frame)
{
    Key* k = (track->cursor && frame >= track->cursor->frame) ? track->cursor : track->first;
    while (k->next && frame > k->next->frame)
        k = k->next;
    track->cursor = k;
    return k;
}

// A segment k..next entered at `frame` (F_k <= frame <= F_next) that has no length, or that
// ends at a key followed by others of the same frame: the last key of that frame holds from
// the frame on. Gives that key, or null for an ordinary segment.
const Key* held_key(const Key* k, float frame)
{
    const Key* n = k->next;
    bool zero = n->frame == k->frame;
    bool run_at_end = frame == n->frame && n->next && n->next->frame == n->frame;
    if (!zero && !run_at_end)
        return nullptr;
    while (n->next && n->next->frame == n->frame)
        n = n->next;
    return n;
}

float segment_t(const Key* k, float frame)
{
    const Key* n = k->next;
    return ease((frame - k->frame) / (n->frame - k->frame), k->ease_from, n->ease_to);
}

// Hermite evaluation of the four cells of segment k..k->next at the eased parameter t.
void hermite(const Key* k, float t, float* out)
{
    const Key* n = k->next;
    float t2 = t * t, t3 = t2 * t;
    float h1 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    float h2 = -2.0f * t3 + 3.0f * t2;
    float h3 = t3 - 2.0f * t2 + t;
    float h4 = t3 - t2;
    for (int i = 0; i < CELLS; ++i)
        out[i] = h1 * cell(k, i) + h2 * cell(n, i) + h3 * k->tangent_out[i] + h4 * n->tangent_in[i];
}

// Spline evaluation of the four cells; false on a bad frame or an empty track.
uint32_t spline_cells(Track* track, float frame, float* out)
{
    if (frame < 0.0f)
        return ERR_FRAME;
    if (!track || !track->first)
        return ERR_NULL;
    Key* k = find_segment(track, frame);
    if (k->next && frame >= k->frame) {
        if (const Key* h = held_key(k, frame)) {
            values(h, out);
        } else {
            hermite(k, segment_t(k, frame), out);
        }
    } else {
        values(k, out);
    }
    return 0;
}

// A rotation segment whose cumulative angles are `spins` whole turns apart or more (d = A_N -
// A_k, spins = d / 2 pi truncated). Its end key is N = R(d, axis_N) k. Left to the plain arc
// from k to N with extra half turns of the quaternion, the segment turns the wrong way for an
// odd number of turns or a negative d, and keys a whole number of turns apart meet as q and -q,
// whose blend passes through zero. Instead the remainder below one turn is splined on the
// plain arc from k to (-1)^spins N, the same rotation as N, and the whole turns are added about
// N's axis: R(2 pi spins t, axis_N) x squad(t), which lands on N at t = 1.
void turning_segment(const Key* k, float t, float spins, Quat& out)
{
    const Key* n = k->next;
    float sign = std::fmod(spins, 2.0f) != 0.0f ? -1.0f : 1.0f;
    Quat to, ctrl_to, a, b, rest;
    quat_set(sign * n->abs_rotation.w, sign * n->abs_rotation.x, sign * n->abs_rotation.y,
             sign * n->abs_rotation.z, to);
    quat_set(sign * n->ctrl_out.w, sign * n->ctrl_out.x, sign * n->ctrl_out.y, sign * n->ctrl_out.z,
             ctrl_to);
    quat_slerp(k->abs_rotation, to, 0.0f, t, a);
    quat_slerp(k->ctrl_in, ctrl_to, 0.0f, t, b);
    quat_slerp(a, b, 0.0f, 2.0f * t * (1.0f - t), rest);

    Vector axis, unit;
    vec_set(cell(n, 1), cell(n, 2), cell(n, 3), axis);
    vec_normalize(axis, unit);
    if (unit.x == 0.0f && unit.y == 0.0f && unit.z == 0.0f) {  // no axis to turn about
        out = rest;
        return;
    }
    Quat turns;
    quat_from_angle_axis(6.2831855f * spins * t, unit.x, unit.y, unit.z, turns);
    quat_mul(turns, rest, out);
}

// Repeat and loop tracks run again and again over their last key's frame; a track whose
// last key is at frame 0 has no length to wrap over.
float wrap(const Track* track, float frame)
{
    if (track->flags != 0 && track->frames != 0.0f)
        return std::fmod(frame, track->frames);
    return frame;
}

uint32_t check(const Track* track, float frame)
{
    if (frame < 0.0f)
        return ERR_FRAME;
    if (!track || !track->first)
        return ERR_NULL;
    return 0;
}

}  // namespace

uint32_t append_key(Track* track, Key* key, int32_t frame)
{
    if (!track || !key)
        return ERR_NULL;
    key->frame = static_cast<float>(frame);
    key->next = nullptr;
    key->prev = track->cursor;
    if (track->cursor) {
        track->cursor->next = key;
    } else {
        track->first = key;
    }
    track->frames = key->frame;
    track->cursor = key;
    track->key_count += 1;
    return 0;
}

uint32_t prepare_spline(Track* track)
{
    if (!track || !track->first)
        return ERR_NULL;
    Key* first = track->first;
    if (!first->next)
        return ERR_SPLINE;
    Key* last = first;  // the cursor, while the track is being built
    while (last->next)
        last = last->next;
    float p0[CELLS], p1[CELLS];
    values(first, p0);

    if (!first->next->next) {  // two keys
        values(last, p1);
        for (int i = 0; i < CELLS; ++i) {
            float d = p1[i] - p0[i];
            first->tangent_in[i] = 0.0f;
            first->tangent_out[i] = d * (1.0f - first->tension);
            last->tangent_in[i] = d * (1.0f - last->tension);
            last->tangent_out[i] = 0.0f;
        }
        return 0;
    }

    for (Key* k = first->next; k->next; k = k->next) {
        float pp[CELLS], pn[CELLS];
        values(k->prev, pp);
        values(k->next, pn);
        kb_tangents(k, pp, k->prev->frame, pn, k->next->frame);
    }

    Key* second = first->next;
    Key* before_last = last->prev;
    if (track->flags == 2) {  // loop: the ends meet, one track length apart
        float length = track->frames;
        float pp[CELLS], pn[CELLS];
        values(before_last, pp);
        values(second, pn);
        kb_tangents(first, pp, before_last->frame - length, pn, second->frame);
        kb_tangents(last, pp, before_last->frame, pn, second->frame + length);
    } else {
        Key* third = second->next;
        Key* before_before = before_last->prev;
        float k0 = ratio(second->frame - first->frame, 2.0f * (third->frame - first->frame));
        float ke =
            ratio(last->frame - before_last->frame, 2.0f * (last->frame - before_before->frame));
        for (int i = 0; i < CELLS; ++i) {
            first->tangent_in[i] = 0.0f;
            first->tangent_out[i] =
                (1.0f - first->tension) * (1.5f * (cell(second, i) - cell(first, i)) -
                                           k0 * (cell(third, i) - cell(first, i)));
            last->tangent_in[i] =
                (1.0f - last->tension) * (1.5f * (cell(last, i) - cell(before_last, i)) -
                                          ke * (cell(last, i) - cell(before_before, i)));
            last->tangent_out[i] = 0.0f;
        }
    }
    return 0;
}

uint32_t prepare_rotation(Track* track)
{
    if (!track || !track->first)
        return ERR_NULL;
    if (!track->first->next)
        return ERR_SPLINE;
    for (Key* k = track->first; k; k = k->next)
        rotation_controls(k, k->prev, k->next);
    return 0;
}

float ease(float t, float a, float b)
{
    float s = a + b;
    if (s == 0.0f)
        return t;
    if (s > 1.0f) {
        a = a / s;
        b = b / s;
    }
    float k = 1.0f / (2.0f - a - b);
    if (t < a)
        return k / a * (t * t);
    if (t < 1.0f - b)
        return k * (2.0f * t - a);
    // Reached with b = 0 only at t = 1, where the curve ends at 1.
    if (b == 0.0f)
        return 1.0f;
    return 1.0f - k / b * ((1.0f - t) * (1.0f - t));
}

uint32_t spline_scalar(Track* track, float frame, float& out)
{
    float v[CELLS];
    uint32_t err = spline_cells(track, frame, v);
    if (err == 0)
        out = v[0];
    return err;
}

uint32_t spline_vector(Track* track, float frame, Vector& out)
{
    float v[CELLS];
    uint32_t err = spline_cells(track, frame, v);
    if (err == 0)
        vec_set(v[0], v[1], v[2], out);
    return err;
}

uint32_t spline_rotation(Track* track, float frame, Quat& out)
{
    if (frame < 0.0f)
        return ERR_FRAME;
    if (!track || !track->first)
        return ERR_NULL;
    Key* k = find_segment(track, frame);
    if (!k->next || frame < k->frame) {
        out = k->abs_rotation;
        return 0;
    }
    if (const Key* h = held_key(k, frame)) {
        out = h->abs_rotation;
        return 0;
    }
    const Key* n = k->next;
    float t = segment_t(k, frame);
    double d = static_cast<double>(cell(n, 0) - cell(k, 0));
    float spins = static_cast<float>(std::trunc(d * 0.15915494309188485));
    if (spins != 0.0f) {
        turning_segment(k, t, spins, out);
        return 0;
    }
    Quat a, b;
    quat_slerp(k->abs_rotation, n->abs_rotation, 0.0f, t, a);
    quat_slerp(k->ctrl_in, n->ctrl_out, 0.0f, t, b);
    quat_slerp(a, b, 0.0f, 2.0f * t * (1.0f - t), out);
    return 0;
}

uint32_t eval_scalar(Track* track, float frame, float& out)
{
    if (uint32_t err = check(track, frame))
        return err;
    frame = wrap(track, frame);
    if (!track->first->next || frame < track->first->frame) {
        out = cell(track->first, 0);
        return 0;
    }
    return spline_scalar(track, frame, out);
}

uint32_t eval_vector(Track* track, float frame, Vector& out)
{
    if (uint32_t err = check(track, frame))
        return err;
    frame = wrap(track, frame);
    const Key* f = track->first;
    if (!f->next || frame < f->frame) {
        vec_set(cell(f, 0), cell(f, 1), cell(f, 2), out);
        return 0;
    }
    return spline_vector(track, frame, out);
}

uint32_t eval_rotation(Track* track, float frame, Quat& out)
{
    if (uint32_t err = check(track, frame))
        return err;
    frame = wrap(track, frame);
    if (lib_state.flags & LIB_SLERP) {
        Key* k = find_segment(track, frame);
        if (!k->next || frame < k->frame) {
            out = k->abs_rotation;
        } else if (const Key* h = held_key(k, frame)) {
            out = h->abs_rotation;
        } else {
            quat_slerp_spin(k->abs_rotation, k->next->abs_rotation, 0.0f, segment_t(k, frame), out);
        }
        return 0;
    }
    if (!track->first->next || frame < track->first->frame) {
        out = track->first->abs_rotation;
        return 0;
    }
    return spline_rotation(track, frame, out);
}

uint32_t eval_hide(Track* track, float frame, int32_t& out)
{
    if (frame < 0.0f)
        return ERR_FRAME;
    if (!track || !track->first) {
        out = 0;
        return ERR_NULL;
    }
    frame = wrap(track, frame);
    if (frame < track->first->frame) {
        out = 0;
        return 0;
    }
    const Key* k = find_segment(track, frame);
    // Two keys at one frame: the later one holds from that frame on.
    while (k->next && k->next->frame == k->frame)
        k = k->next;
    out = key_int(k);
    return 0;
}

uint32_t eval_morph(Track* track, float frame, MorphState& out)
{
    if (uint32_t err = check(track, frame))
        return err;
    Key* k = find_segment(track, frame);
    if (!k->next || frame < k->frame) {
        out.from_id = key_int(k->prev ? k->prev : k);
        out.to_id = key_int(k);
        out.alpha = 1.0f;
    } else if (const Key* h = held_key(k, frame)) {
        out.from_id = key_int(h->prev);
        out.to_id = key_int(h);
        out.alpha = 1.0f;
    } else {
        out.from_id = key_int(k);
        out.to_id = key_int(k->next);
        out.alpha = segment_t(k, frame);
    }
    return 0;
}
