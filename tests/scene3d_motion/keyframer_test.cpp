// Keyframer tracks: tangents, ease, the evaluators, the repeat/loop wrap and the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "motion_fixtures.h"
#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace {

using motion_test::KeyRow;
using motion_test::TrackBuilder;

TEST(Keyframer, AppendKeyLinksInOrder)
{
    Track track{};
    Key a{}, b{};
    EXPECT_EQ(append_key(&track, &a, 5), 0u);
    EXPECT_EQ(append_key(&track, &b, 12), 0u);
    EXPECT_EQ(track.first, &a);
    EXPECT_EQ(track.cursor, &b);
    EXPECT_EQ(track.key_count, 2u);
    EXPECT_EQ(track.frames, 12.0f);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.prev, &a);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(append_key(nullptr, &a, 0), ERR_NULL);
    EXPECT_EQ(append_key(&track, nullptr, 0), ERR_NULL);
}

TEST(Keyframer, TwoKeysGiveStraightTangentsAndMidpoint)
{
    TrackBuilder t;
    t.key(0, 0).key(100, 10);
    ASSERT_EQ(prepare_spline(t.track()), 0u);
    EXPECT_EQ(t.k(0).tangent_out[0], 10.0f);
    EXPECT_EQ(t.k(0).tangent_in[0], 0.0f);
    EXPECT_EQ(t.k(1).tangent_in[0], 10.0f);
    EXPECT_EQ(t.k(1).tangent_out[0], 0.0f);

    struct Case {
        float frame, value;
    } cases[] = {{0, 0}, {50, 5}, {100, 10}, {1000, 10}};
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(eval_scalar(t.track(), c.frame, v), 0u);
        EXPECT_FLOAT_EQ(v, c.value) << "frame " << c.frame;
    }
}

TEST(Keyframer, ThreeKeysTangentsAtEndsAndInside)
{
    struct Case {
        uint32_t flags;
        float in0, out0, in1, out1, in2, out2;
    } cases[] = {
        // Inside key: 0.5 (10 + 30); ends of an open track: 1.5 g - k (p2 - p0) with k = 1/4.
        {TRACK_NONE, 0, 5, 20, 20, 35, 0},
        {TRACK_REPEAT, 0, 5, 20, 20, 35, 0},
        // Loop: the ends see key 1 on both sides, one track length away: flat tangents.
        {TRACK_LOOP, 0, 0, 20, 20, 0, 0},
    };
    for (const Case& c : cases) {
        TrackBuilder t;
        t.flags(c.flags).key(0, 0).key(10, 10).key(20, 40);
        ASSERT_EQ(prepare_spline(t.track()), 0u);
        EXPECT_FLOAT_EQ(t.k(0).tangent_in[0], c.in0) << c.flags;
        EXPECT_FLOAT_EQ(t.k(0).tangent_out[0], c.out0) << c.flags;
        EXPECT_FLOAT_EQ(t.k(1).tangent_in[0], c.in1) << c.flags;
        EXPECT_FLOAT_EQ(t.k(1).tangent_out[0], c.out1) << c.flags;
        EXPECT_FLOAT_EQ(t.k(2).tangent_in[0], c.in2) << c.flags;
        EXPECT_FLOAT_EQ(t.k(2).tangent_out[0], c.out2) << c.flags;
    }
}

TEST(Keyframer, LoopEndsSeeTheirNeighboursOneTrackLengthAway)
{
    // Keys at 0, 10, 40 and 60 (values 0, 10, 40, 20), looping over 60 frames. Key 0's
    // previous neighbour is key 2 placed at 40 - 60 = -20, the last key's next is key 1 at
    // 10 + 60 = 70: both ends have dp = 20 and dn = 10, so adj_in = 4/3 and adj_out = 2/3.
    // Key 0: g1 = 0 - 40, g2 = 10 - 0; the last key: g1 = 20 - 40, g2 = 10 - 20.
    TrackBuilder t;
    t.flags(TRACK_LOOP).key(0, 0).key(10, 10).key(40, 40).key(60, 20);
    ASSERT_EQ(prepare_spline(t.track()), 0u);
    EXPECT_FLOAT_EQ(t.k(0).tangent_in[0], 0.5f * (4.0f / 3) * (-40 + 10));
    EXPECT_FLOAT_EQ(t.k(0).tangent_out[0], 0.5f * (2.0f / 3) * (-40 + 10));
    EXPECT_FLOAT_EQ(t.k(3).tangent_in[0], 0.5f * (4.0f / 3) * (-20 - 10));
    EXPECT_FLOAT_EQ(t.k(3).tangent_out[0], 0.5f * (2.0f / 3) * (-20 - 10));
}

TEST(Keyframer, TensionContinuityBias)
{
    // Uneven spacing: dp = 10, dn = 30 scales the inside key's tangents by 0.5 and 1.5.
    TrackBuilder even;
    even.key(0, 0).key(10, 10).key(40, 40);
    prepare_spline(even.track());
    EXPECT_FLOAT_EQ(even.k(1).tangent_in[0], 0.5f * 0.5f * (10 + 30));
    EXPECT_FLOAT_EQ(even.k(1).tangent_out[0], 1.5f * 0.5f * (10 + 30));

    // Tension 1 flattens a key; bias 1 takes the incoming side only; continuity -1 gives
    // in = g1 and out = g2 (a corner).
    struct Case {
        float tension, continuity, bias, in, out;
    } cases[] = {
        {1, 0, 0, 0, 0},
        {0, 0, 1, 10, 10},
        {0, -1, 0, 10, 30},
    };
    for (const Case& c : cases) {
        TrackBuilder t;
        t.key(0, 0).key(10, 10, KeyRow{c.tension, c.continuity, c.bias}).key(20, 40);
        prepare_spline(t.track());
        EXPECT_FLOAT_EQ(t.k(1).tangent_in[0], c.in) << c.tension << c.continuity << c.bias;
        EXPECT_FLOAT_EQ(t.k(1).tangent_out[0], c.out) << c.tension << c.continuity << c.bias;
    }
}

TEST(Keyframer, EaseCurve)
{
    struct Case {
        float t, a, b, want;
    } cases[] = {
        {0.25f, 0.5f, 0.5f, 0.125f},
        {0.5f, 0.5f, 0.5f, 0.5f},
        {1.0f, 0.5f, 0.5f, 1.0f},
        {0.3f, 0.0f, 0.0f, 0.3f},
        {0.7f, 0.0f, 0.0f, 0.7f},
        // The end of a segment with an ease-out only: the last branch meets b = 0 at t = 1.
        {1.0f, 0.5f, 0.0f, 1.0f},
        // Ease-in only: k = 1/1.5; 0.25 is in the accelerating part.
        {0.25f, 0.5f, 0.0f, 1.0f / 1.5f / 0.5f * 0.0625f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ease(c.t, c.a, c.b), c.want) << c.t << " " << c.a << " " << c.b;
    // a + b above 1 is scaled down to a sum of 1 first.
    for (float t : {0.1f, 0.25f, 0.5f, 0.8f, 1.0f})
        EXPECT_EQ(ease(t, 0.8f, 0.8f), ease(t, 0.5f, 0.5f)) << t;
}

TEST(Keyframer, EaseShapesTheSegment)
{
    TrackBuilder t;
    t.key(0, 0, KeyRow{0, 0, 0, 0, 0.5f}).key(100, 10, KeyRow{0, 0, 0, 0.5f, 0});
    prepare_spline(t.track());
    float v = 0, lin = 0;
    eval_scalar(t.track(), 25, v);
    TrackBuilder plain;
    plain.key(0, 0).key(100, 10);
    prepare_spline(plain.track());
    eval_scalar(plain.track(), 12.5f, lin);  // ease(0.25) = 0.125
    EXPECT_FLOAT_EQ(v, lin);
}

TEST(Keyframer, BeforeFirstAndAfterLastKey)
{
    TrackBuilder t;
    t.key(10, 3).key(20, 7).key(40, 1);
    prepare_spline(t.track());
    struct Case {
        float frame, value;
    } cases[] = {{0, 3}, {10, 3}, {20, 7}, {40, 1}, {1000, 1}};
    for (const Case& c : cases) {
        float s = -1, r = -1;
        EXPECT_EQ(eval_scalar(t.track(), c.frame, s), 0u);
        EXPECT_EQ(spline_scalar(t.track(), c.frame, r), 0u);
        EXPECT_FLOAT_EQ(s, c.value) << c.frame;
        EXPECT_FLOAT_EQ(r, c.value) << c.frame;
    }
}

TEST(Keyframer, SingleNullAndEmptyTracks)
{
    TrackBuilder one;
    one.key(30, 4);
    EXPECT_EQ(prepare_spline(one.track()), ERR_SPLINE);
    EXPECT_EQ(prepare_rotation(one.track()), ERR_SPLINE);
    for (float frame : {0.0f, 30.0f, 500.0f}) {
        float v = 0;
        EXPECT_EQ(eval_scalar(one.track(), frame, v), 0u);
        EXPECT_EQ(v, 4.0f);
    }

    Track empty{};
    EXPECT_EQ(prepare_spline(&empty), ERR_NULL);
    EXPECT_EQ(prepare_rotation(nullptr), ERR_NULL);
    float v = 99;
    EXPECT_EQ(eval_scalar(&empty, 1, v), ERR_NULL);
    EXPECT_EQ(eval_scalar(nullptr, 1, v), ERR_NULL);
    EXPECT_EQ(eval_scalar(one.track(), -1, v), ERR_FRAME);
    EXPECT_EQ(v, 99.0f);  // failures leave the output alone
    Vector vec{1, 2, 3};
    EXPECT_EQ(eval_vector(nullptr, 1, vec), ERR_NULL);
    EXPECT_EQ(vec.x, 1.0f);
    int32_t hidden = 5;
    EXPECT_EQ(eval_hide(nullptr, 1, hidden), ERR_NULL);
    EXPECT_EQ(hidden, 0);  // the one evaluator that writes on failure
    MorphState m{1, 2, 0.5f};
    EXPECT_EQ(eval_morph(&empty, 1, m), ERR_NULL);
    EXPECT_EQ(m.to_id, 2);
}

TEST(Keyframer, RepeatAndLoopWrapMorphDoesNot)
{
    for (uint32_t flags : {TRACK_REPEAT, TRACK_LOOP}) {
        TrackBuilder t;
        t.flags(flags).key(0, 0).key(40, 8).key(100, 10);
        prepare_spline(t.track());
        float at50 = 0, at150 = 0;
        eval_scalar(t.track(), 50, at50);
        eval_scalar(t.track(), 150, at150);
        EXPECT_EQ(at150, at50) << flags;
        float raw = 0;
        spline_scalar(t.track(), 150, raw);  // the spline itself does not wrap
        EXPECT_EQ(raw, 10.0f);
    }
    TrackBuilder morph;
    morph.flags(TRACK_REPEAT).key_int(0, 7).key_int(100, 9);
    MorphState m{};
    ASSERT_EQ(eval_morph(morph.track(), 150, m), 0u);
    EXPECT_EQ(m.from_id, 7);
    EXPECT_EQ(m.to_id, 9);
    EXPECT_EQ(m.alpha, 1.0f);
}

TEST(Keyframer, WrapOverTrackEndingAtFrameZero)
{
    // All keys at frame 0: there is no length to wrap over, so no wrap (and no NaN).
    TrackBuilder t;
    t.flags(TRACK_LOOP).key(0, 2).key(0, 6);
    prepare_spline(t.track());
    float v = 0;
    EXPECT_EQ(eval_scalar(t.track(), 50, v), 0u);
    EXPECT_EQ(v, 6.0f);
    int32_t h = -1;
    TrackBuilder hide;
    hide.flags(TRACK_REPEAT).key_int(0, 1);
    EXPECT_EQ(eval_hide(hide.track(), 50, h), 0u);
    EXPECT_EQ(h, 1);
}

TEST(Keyframer, KeysSharingAFrame)
{
    // 10:5 and 10:8: the later key holds from frame 10 on; nothing divides by zero.
    TrackBuilder t;
    t.key(0, 0).key(10, 5).key(10, 8).key(20, 20);
    EXPECT_EQ(prepare_spline(t.track()), 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(t.k(i).tangent_in[0])) << i;
        EXPECT_TRUE(std::isfinite(t.k(i).tangent_out[0])) << i;
    }
    struct Case {
        float frame, value;
    } cases[] = {{0, 0}, {10, 8}, {20, 20}};
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(eval_scalar(t.track(), c.frame, v), 0u);
        EXPECT_EQ(v, c.value) << c.frame;
    }
    for (float frame : {5.0f, 9.99f, 10.01f, 15.0f}) {
        float v = 0;
        eval_scalar(t.track(), frame, v);
        EXPECT_TRUE(std::isfinite(v)) << frame;
    }

    // Three keys at one frame: no spacing at all around the middle one.
    TrackBuilder same;
    same.key(0, 1).key(0, 2).key(0, 3);
    EXPECT_EQ(prepare_spline(same.track()), 0u);
    EXPECT_TRUE(std::isfinite(same.k(1).tangent_in[0]));
    EXPECT_TRUE(std::isfinite(same.k(0).tangent_out[0]));
    float v = 0;
    eval_scalar(same.track(), 0, v);
    EXPECT_EQ(v, 3.0f);

    // Rotation, hide and morph tracks too.
    TrackBuilder rot;
    rot.rotation_key(0, 0.5f, 0, 0, 1)
        .rotation_key(10, 0.5f, 0, 0, 1)
        .rotation_key(10, 0.5f, 0, 0, 1);
    EXPECT_EQ(prepare_rotation(rot.track()), 0u);
    Quat q{};
    EXPECT_EQ(eval_rotation(rot.track(), 10, q), 0u);
    EXPECT_EQ(q.w, rot.k(2).abs_rotation.w);
    EXPECT_EQ(q.z, rot.k(2).abs_rotation.z);
    eval_rotation(rot.track(), 5, q);
    EXPECT_TRUE(std::isfinite(q.w) && std::isfinite(q.z));

    TrackBuilder hide;
    hide.key_int(10, 1).key_int(10, 0);
    int32_t h = -1;
    eval_hide(hide.track(), 10, h);
    EXPECT_EQ(h, 0);

    TrackBuilder morph;
    morph.key_int(0, 3).key_int(10, 4).key_int(10, 5);
    MorphState m{};
    eval_morph(morph.track(), 10, m);
    EXPECT_EQ(m.to_id, 5);
    EXPECT_EQ(m.alpha, 1.0f);
}

TEST(Keyframer, HideKeys)
{
    TrackBuilder t;
    t.key_int(10, 1).key_int(20, 0);
    struct Case {
        float frame;
        int32_t hidden;
    } cases[] = {{0, 0}, {9.99f, 0}, {10, 1}, {15, 1}, {20, 1}, {20.01f, 0}, {300, 0}, {5, 0}};
    for (const Case& c : cases) {
        int32_t h = -1;
        EXPECT_EQ(eval_hide(t.track(), c.frame, h), 0u);
        EXPECT_EQ(h, c.hidden) << c.frame;
    }
}

TEST(Keyframer, MorphBlendAndEnds)
{
    TrackBuilder t;
    t.key_int(10, 3).key_int(30, 4, KeyRow{0, 0, 0, 0, 0});
    struct Case {
        float frame;
        int32_t from, to;
        float alpha;
    } cases[] = {{0, 3, 3, 1}, {10, 3, 4, 0}, {20, 3, 4, 0.5f}, {30, 3, 4, 1}, {90, 3, 4, 1}};
    for (const Case& c : cases) {
        MorphState m{};
        EXPECT_EQ(eval_morph(t.track(), c.frame, m), 0u);
        EXPECT_EQ(m.from_id, c.from) << c.frame;
        EXPECT_EQ(m.to_id, c.to) << c.frame;
        EXPECT_FLOAT_EQ(m.alpha, c.alpha) << c.frame;
    }
}

TEST(Keyframer, CursorFollowsAndRestarts)
{
    TrackBuilder t;
    t.key(0, 0).key(10, 1).key(20, 2).key(30, 3);
    prepare_spline(t.track());
    float v = 0;
    eval_scalar(t.track(), 25, v);
    EXPECT_EQ(t.track()->cursor, &t.k(2));
    eval_scalar(t.track(), 20, v);  // searched from the cursor: the start of its segment
    EXPECT_EQ(t.track()->cursor, &t.k(2));
    EXPECT_EQ(v, 2.0f);
    eval_scalar(t.track(), 5, v);  // a jump back starts over
    EXPECT_EQ(t.track()->cursor, &t.k(0));
    // Backwards and forwards give the same values as fresh evaluations.
    for (float frame : {29.0f, 3.0f, 17.0f, 30.0f, 0.5f}) {
        TrackBuilder fresh;
        fresh.key(0, 0).key(10, 1).key(20, 2).key(30, 3);
        prepare_spline(fresh.track());
        float a = 0, b = 0;
        eval_scalar(t.track(), frame, a);
        eval_scalar(fresh.track(), frame, b);
        EXPECT_EQ(a, b) << frame;
    }
}

TEST(Keyframer, VectorTrack)
{
    TrackBuilder t;
    t.vkey(0, 0, 0, 0).vkey(100, 10, -20, 40);
    prepare_spline(t.track());
    Vector v{};
    eval_vector(t.track(), 50, v);
    EXPECT_FLOAT_EQ(v.x, 5);
    EXPECT_FLOAT_EQ(v.y, -10);
    EXPECT_FLOAT_EQ(v.z, 20);
}

// Rotation angle of a quaternion, whatever its sign and length.
float rotation_angle(const Quat& q)
{
    float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w) / n));
}

// The signed angle a rotation track turns through about the z axis between two frames,
// summed over small steps (each step's rotation q conj(prev), in double precision); also the
// largest distance of a sampled rotation from unit length.
struct Turn {
    double angle = 0;
    double worst_norm = 0;
};
Turn turn_about_z(Track* track, float from, float to)
{
    Turn turn;
    Quat prev{};
    eval_rotation(track, from, prev);
    for (int i = 1; i <= 2000; ++i) {
        Quat q{};
        eval_rotation(track, from + (to - from) * i / 2000.0f, q);
        double w = double(q.w) * prev.w + double(q.x) * prev.x + double(q.y) * prev.y +
                   double(q.z) * prev.z;
        double z = -double(q.w) * prev.z + double(q.z) * prev.w - double(q.x) * prev.y +
                   double(q.y) * prev.x;
        if (w < 0) {
            w = -w;
            z = -z;
        }
        turn.angle += 2.0 * std::atan2(z, w);
        double n = std::sqrt(double(q.w) * q.w + double(q.x) * q.x + double(q.y) * q.y +
                             double(q.z) * q.z);
        turn.worst_norm = std::fmax(turn.worst_norm, std::fabs(n - 1.0));
        prev = q;
    }
    return turn;
}

TEST(Keyframer, RotationSegmentsTurnThroughTheirAngle)
{
    // A first key tilted about x, then a key turning by `angle` about z: the segment turns
    // through exactly that angle, in its direction, one extra full turn for every 2 pi
    // (spins 1 for 7 radians, -1 for -7), and lands on the key. Keys a whole number of turns
    // apart spin too; the rotation stays a unit quaternion all the way.
    const float two_pi = 2.0f * static_cast<float>(M_PI);
    const float angles[] = {7.0f,    -7.0f,         13.0f, -13.0f, two_pi,
                            -two_pi, 2.0f * two_pi, 3.0f,  -4.0f,  1.0f};
    for (float angle : angles) {
        TrackBuilder t;
        t.rotation_key(0, 0.9f, 1, 0, 0).rotation_key(100, angle, 0, 0, 1);
        ASSERT_EQ(prepare_rotation(t.track()), 0u);
        Quat end{};
        eval_rotation(t.track(), 100, end);
        EXPECT_NEAR(std::fabs(quat_dot(end, t.k(1).abs_rotation)), 1.0f, 1e-5f) << angle;
        Turn turn = turn_about_z(t.track(), 0, 100);
        EXPECT_NEAR(turn.angle, angle, 0.01) << angle;
        EXPECT_LT(turn.worst_norm, 1e-3) << angle;
    }
}

TEST(Keyframer, SlerpFlagTakesTheShorterArc)
{
    // 200 degrees about z: with LIB_SLERP the middle frame is 80 degrees the other way.
    TrackBuilder t;
    t.rotation_key(0, 0, 0, 0, 1)
        .rotation_key(100, 200.0f * static_cast<float>(M_PI) / 180.0f, 0, 0, 1);
    prepare_rotation(t.track());
    uint32_t saved = lib_state.flags;
    lib_state.flags = LIB_SLERP;
    Quat q{};
    EXPECT_EQ(eval_rotation(t.track(), 50, q), 0u);
    lib_state.flags = saved;
    Matrix m;
    quat_to_matrix(q, m);
    float angle = std::atan2(m.m[1][0], m.m[0][0]) * 180.0f / static_cast<float>(M_PI);
    EXPECT_NEAR(angle, -80.0f, 0.01f);
    EXPECT_NEAR(rotation_angle(q), 80.0f * static_cast<float>(M_PI) / 180.0f, 1e-4f);
}

}  // namespace

namespace {

// Rotation splines between keys, against a reference worked out here in double precision from
// the squad construction: the log ratios to the neighbours (with the conjugate of a neighbour
// more than half a turn away), the TCB blend of the two, the control rotations q exp((TD - g_out)
// / 2) and q exp((g_in - TS) / 2), and slerp(slerp(q_k, q_N), slerp(ctrl_in_k, ctrl_out_N),
// 2t(1 - t)).
struct Q {
    double w, x, y, z;
};
Q q_of(const Quat& q) { return {q.w, q.x, q.y, q.z}; }
Q operator*(const Q& a, const Q& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}
Q scaled(const Q& a, double k) { return {a.w * k, a.x * k, a.y * k, a.z * k}; }
Q plus(const Q& a, const Q& b) { return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(const Q& a, const Q& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const Q& a) { return std::sqrt(dot(a, a)); }
Q conj(const Q& a) { return {a.w, -a.x, -a.y, -a.z}; }
Q log_ratio(const Q& a, const Q& b)  // log of a^-1 b
{
    const Q r = scaled(conj(a), 1.0 / dot(a, a)) * b;
    const double s = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const double c = dot(a, b) / (norm(a) * norm(b));
    double angle = c != 0 ? std::atan(s / c) : M_PI / 2;
    if (s != 0)
        angle /= s;
    return {0, angle * r.x, angle * r.y, angle * r.z};
}
Q exp_pure(const Q& v)
{
    const double a = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const double k = a > 0 ? std::sin(a) / a : 1;
    return {std::cos(a), v.x * k, v.y * k, v.z * k};
}
Q slerp(const Q& a, const Q& b, double t)  // no shorter-arc flip
{
    const double c = dot(a, b);
    double k0 = 1 - t, k1 = t;
    if (1 - std::fabs(c) >= 1e-6) {
        const double th = std::acos(c);
        k0 = std::sin(th - t * th) / std::sin(th);
        k1 = std::sin(t * th) / std::sin(th);
    }
    return plus(scaled(a, k0), scaled(b, k1));
}

struct RefKey {
    double frame, angle, axis[3], tension, continuity, bias;
    Q q;
    Q ctrl_in, ctrl_out;
};

// The g of key k towards neighbour key o (o after k when `next`).
Q toward(const RefKey& k, const RefKey& o, bool next)
{
    if (std::fabs(o.angle - k.angle) > 6.283184307180001) {
        const RefKey& owner = next ? o : k;
        return {0, 1.5707964 * owner.axis[0], 1.5707964 * owner.axis[1], 1.5707964 * owner.axis[2]};
    }
    Q p = o.q;
    if (dot(p, k.q) < 0)
        p = scaled(conj(p), 1.0 / norm(p));
    return next ? log_ratio(k.q, p) : log_ratio(p, k.q);
}

void reference_controls(std::vector<RefKey>& keys)
{
    const size_t n = keys.size();
    for (size_t i = 0; i < n; ++i) {
        RefKey& k = keys[i];
        Q g_in{}, g_out{};
        if (i > 0)
            g_in = toward(k, keys[i - 1], false);
        if (i + 1 < n)
            g_out = toward(k, keys[i + 1], true);
        if (i == 0)
            g_in = g_out;
        if (i + 1 == n)
            g_out = g_in;
        double adj_in = 1, adj_out = 1;
        if (i > 0 && i + 1 < n) {
            const double dp = k.frame - keys[i - 1].frame, dn = keys[i + 1].frame - k.frame;
            const double c = std::fabs(k.continuity);
            adj_in = 2 * dp / (dp + dn);
            adj_out = 2 * dn / (dp + dn);
            adj_in = adj_in + c - adj_in * c;
            adj_out = adj_out + c - adj_out * c;
        }
        const double t = k.tension, c = k.continuity, b = k.bias;
        const Q td = scaled(plus(scaled(g_in, (1 + c) * (1 + b)), scaled(g_out, (1 - c) * (1 - b))),
                            0.5 * (1 - t) * adj_out);
        const Q ts = scaled(plus(scaled(g_in, (1 - c) * (1 + b)), scaled(g_out, (1 + c) * (1 - b))),
                            0.5 * (1 - t) * adj_in);
        k.ctrl_out = k.q * exp_pure(scaled(plus(td, scaled(g_out, -1)), 0.5));
        k.ctrl_in = k.q * exp_pure(scaled(plus(g_in, scaled(ts, -1)), 0.5));
    }
}

Q reference_at(const std::vector<RefKey>& keys, size_t seg, double frame)
{
    const RefKey& k = keys[seg];
    const RefKey& n = keys[seg + 1];
    const double t = (frame - k.frame) / (n.frame - k.frame);
    const Q a = slerp(k.q, n.q, t);
    const Q b = slerp(k.ctrl_in, n.ctrl_out, t);
    return slerp(a, b, 2 * t * (1 - t));
}

TEST(Keyframer, RotationSplineBetweenKeys)
{
    struct KeySpec {
        int frame;
        float angle, x, y, z;
        KeyRow row;
    };
    struct Case {
        const char* what;
        std::vector<KeySpec> keys;
        size_t first_segment;  // segments checked: from this one to the last
    } cases[] = {
        {"three keys about three axes",
         {{0, 0.5f, 0, 0, 1, {0.3f, -0.2f, 0.4f}},
          {30, 1.0f, 1, 0, 0, {-0.5f, 0.6f, -0.3f}},
          {90, 0.8f, 0, 1, 0, {0.2f, 0.1f, 0.7f}}},
         0},
        {"four keys, uneven spacing, a diagonal axis",
         {{0, 0.3f, 0.6f, 0, 0.8f, {0, 0.5f, 0}},
          {10, 1.2f, 0, 1, 0, {0.4f, 0, -0.6f}},
          {50, -0.9f, 0.8f, 0.6f, 0, {-0.3f, -0.4f, 0.2f}},
          {60, 0.7f, 0, 0, 1, {0.1f, 0.3f, 0.5f}}},
         0},
        {"four keys, one turning 4 radians (its neighbour's conjugate)",
         {{0, 0.2f, 1, 0, 0, {0.25f, 0, 0.5f}},
          {40, 4.0f, 0, 0, 1, {0, -0.5f, 0.25f}},
          {80, 0.6f, 0, 1, 0, {-0.25f, 0.5f, 0}},
          {100, 0.4f, 1, 0, 0, {0.5f, 0.25f, -0.5f}}},
         0},
        {"three keys after a jump of more than a turn (the axis stands for the log)",
         {{0, 0.5f, 0, 0, 1, {0.2f, 0.2f, 0.2f}},
          {20, 7.0f, 1, 0, 0, {0.3f, -0.4f, 0.5f}},
          {60, 0.6f, 0, 1, 0, {-0.2f, 0.3f, 0.1f}}},
         1},
    };
    for (const Case& c : cases) {
        TrackBuilder t;
        for (const KeySpec& k : c.keys)
            t.rotation_key(k.frame, k.angle, k.x, k.y, k.z, k.row);
        ASSERT_EQ(prepare_rotation(t.track()), 0u) << c.what;
        std::vector<RefKey> ref;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            const Key& k = t.k(i);
            ref.push_back({k.frame,
                           k.value.f[0],
                           {k.value.f[1], k.value.f[2], k.value.f[3]},
                           k.tension,
                           k.continuity,
                           k.bias,
                           q_of(k.abs_rotation),
                           {},
                           {}});
        }
        reference_controls(ref);
        for (size_t s = c.first_segment; s + 1 < ref.size(); ++s) {
            for (double f : {0.2, 0.5, 0.77}) {
                const double frame = ref[s].frame + f * (ref[s + 1].frame - ref[s].frame);
                Quat got{};
                ASSERT_EQ(spline_rotation(t.track(), static_cast<float>(frame), got), 0u);
                const Q want = reference_at(ref, s, static_cast<float>(frame));
                EXPECT_NEAR(got.w, want.w, 2e-5) << c.what << ", frame " << frame;
                EXPECT_NEAR(got.x, want.x, 2e-5) << c.what << ", frame " << frame;
                EXPECT_NEAR(got.y, want.y, 2e-5) << c.what << ", frame " << frame;
                EXPECT_NEAR(got.z, want.z, 2e-5) << c.what << ", frame " << frame;
            }
        }
    }
}

}  // namespace
