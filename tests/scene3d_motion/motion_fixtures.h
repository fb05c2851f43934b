// Small builders for the keyframer and scene-update tests.
#pragma once

#include <cstdint>
#include <deque>

#include "scene3d/keyframer.h"
#include "scene3d/lib.h"
#include "scene3d/math.h"

namespace motion_test {

// Spline parameters of one key.
struct KeyRow {
    float tension = 0, continuity = 0, bias = 0, ease_to = 0, ease_from = 0;
};

// A track with keys it owns, appended with append_key as the loader does.
class TrackBuilder {
public:
    TrackBuilder& flags(uint32_t f)
    {
        track_.flags = f;
        return *this;
    }
    // Scalar key.
    TrackBuilder& key(int32_t frame, float value, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.f[0] = value;
        return *this;
    }
    // Vector key (library coordinates).
    TrackBuilder& vkey(int32_t frame, float x, float y, float z, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.f[0] = x;
        k.value.f[1] = y;
        k.value.f[2] = z;
        return *this;
    }
    // Morph or hide key.
    TrackBuilder& key_int(int32_t frame, int32_t value, KeyRow row = {})
    {
        Key& k = add(frame, row);
        k.value.i[0] = value;
        return *this;
    }
    // Relative rotation key, accumulated as the loader does (axis in library coordinates).
    TrackBuilder& rotation_key(int32_t frame, float angle, float x, float y, float z, KeyRow row = {})
    {
        Key& k = add(frame, row);
        Quat q;
        quat_from_angle_axis(angle, x, y, z, q);
        angle_ = keys_.size() == 1 ? angle : angle_ + angle;
        k.value.f[0] = angle_;
        k.value.f[1] = x;
        k.value.f[2] = y;
        k.value.f[3] = z;
        quat_mul(q, total_, total_);
        k.abs_rotation = total_;
        return *this;
    }
    Track* track() { return &track_; }
    Key& k(size_t i) { return keys_[i]; }

private:
    Key& add(int32_t frame, const KeyRow& row)
    {
        keys_.emplace_back();
        Key& k = keys_.back();
        k.tension = row.tension;
        k.continuity = row.continuity;
        k.bias = row.bias;
        k.ease_to = row.ease_to;
        k.ease_from = row.ease_from;
        append_key(&track_, &k, frame);
        return k;
    }
    Track track_{};
    std::deque<Key> keys_;
    Quat total_{1, 0, 0, 0};
    float angle_ = 0;
};

}  // namespace motion_test
