// Keyframer: building a track's key list, preparing its spline data, and evaluating it at
// any frame. Scalar and vector tracks are Kochanek-Bartels splines in Hermite form, rotation
// tracks quaternion splines built from the same tension, continuity and bias.
#pragma once

#include <cstdint>

#include "scene3d/lib.h"

// Appends key to the track's list at the given frame. 0; ERR_NULL for a null track or key.
uint32_t append_key(Track* track, Key* key, int32_t frame);

// Tangents of a scalar or vector track / control rotations of a rotation track.
// 0; ERR_NULL without keys; ERR_SPLINE with one key (nothing is set).
uint32_t prepare_spline(Track* track);
uint32_t prepare_rotation(Track* track);

// The segment parameter t through the ease curve: a is the ease_from of the segment's first
// key, b the ease_to of its second key.
float ease(float t, float a, float b);

// Raw spline evaluation, no repeat/loop wrap. 0; ERR_FRAME when frame < 0; ERR_NULL for a
// null or empty track.
uint32_t spline_scalar(Track* track, float frame, float& out);
uint32_t spline_vector(Track* track, float frame, Vector& out);
uint32_t spline_rotation(Track* track, float frame, Quat& out);

// Track evaluators as scene_update uses them (repeat and loop tracks wrap, morph never).
uint32_t eval_scalar(Track* track, float frame, float& out);
uint32_t eval_vector(Track* track, float frame, Vector& out);
uint32_t eval_rotation(Track* track, float frame, Quat& out);
uint32_t eval_hide(Track* track, float frame, int32_t& out);
uint32_t eval_morph(Track* track, float frame, MorphState& out);
