// Vector, matrix and quaternion arithmetic of the 3D scene library and the renderer.
// Every operation takes its inputs and its output by reference; the output may be one of
// the inputs. Nothing here allocates or keeps state but the constant square-root table.
#pragma once

#include <bit>
#include <cstdint>

// Three floats.
struct Vector {
    float x, y, z;
};

// Three rows of four floats: m[i][0..2] is the linear part, m[i][3] the translation.
// The fourth row is (0, 0, 0, 1) and never stored.
struct Matrix {
    float m[3][4];
};

// Scalar first: w, then the vector part x, y, z.
struct Quat {
    float w, x, y, z;
};

// pi as the library writes it.
inline constexpr float MATH_PI = 3.14159265359f;
// The angle taken when an atan would divide by zero.
inline constexpr float MATH_HALF_PI = 1.5707964f;

// --- vectors --------------------------------------------------------------------------
void vec_set(float x, float y, float z, Vector& out);
void vec_zero(Vector& out);
void vec_copy(const Vector& a, Vector& out);
void vec_add(const Vector& a, const Vector& b, Vector& out);
void vec_sub(const Vector& a, const Vector& b, Vector& out);
void vec_scale(const Vector& a, float s, Vector& out);
void vec_negate(const Vector& a, Vector& out);
float vec_length(const Vector& a);
float vec_dot(const Vector& a, const Vector& b);
void vec_cross(const Vector& a, const Vector& b, Vector& out);
void vec_midpoint(const Vector& a, const Vector& b, Vector& out);
void vec_lerp(const Vector& a, const Vector& b, float t, Vector& out);
// a / |a|, or (0, 0, 0) for a zero vector.
void vec_normalize(const Vector& a, Vector& out);
// fast_sqrt of the squared length.
float vec_length_fast(const Vector& a);
// a * (1 / fast_sqrt(|a|^2)); (0, 0, 0) when that root is negative.
void vec_normalize_fast(const Vector& a, Vector& out);

// --- matrices -------------------------------------------------------------------------
void mat_zero(Matrix& out);
void mat_identity(Matrix& out);
void mat_copy(const Matrix& a, Matrix& out);
// a * b: applying the result equals applying b, then a.
void mat_mul(const Matrix& a, const Matrix& b, Matrix& out);
// a * translation(v).
void mat_mul_translation(const Vector& v, const Matrix& a, Matrix& out);
void mat_scaling(const Vector& v, Matrix& out);
// a * p for a point (translation included).
void mat_transform(const Matrix& a, const Vector& p, Vector& out);
// The linear part of a times the direction d.
void mat_rotate(const Matrix& a, const Vector& d, Vector& out);
// Each row's linear part divided by its length (factor 1 for a zero row).
void mat_normalize_rows(const Matrix& a, Matrix& out);
// Each row's linear part divided by its squared length; a zero row gives the identity and
// ERR_SINGULAR (13).
uint32_t mat_axes_inverse(const Matrix& a, Matrix& out);
// Inverse of a rotation times a uniform scale (transpose over the first row's squared
// length); a zero first row gives the identity and ERR_SINGULAR (13).
uint32_t mat_fast_inverse(const Matrix& a, Matrix& out);

// --- quaternions ----------------------------------------------------------------------
void quat_set(float w, float x, float y, float z, Quat& out);
void quat_identity(Quat& out);
void quat_zero(Quat& out);
void quat_copy(const Quat& a, Quat& out);
// (cos(angle/2), axis * sin(angle/2)); the axis is not normalised.
void quat_from_angle_axis(float angle, float x, float y, float z, Quat& out);
// Hamilton product a * b.
void quat_mul(const Quat& a, const Quat& b, Quat& out);
float quat_dot(const Quat& a, const Quat& b);
void quat_inverse(const Quat& a, Quat& out);
void quat_unit_conjugate(const Quat& a, Quat& out);
void quat_exp(const Quat& a, Quat& out);
void quat_log(const Quat& a, Quat& out);
// The logarithm of the rotation from a to b.
void quat_log_ratio(const Quat& a, const Quat& b, Quat& out);
// Spherical interpolation with spin extra half turns, taking the shorter arc.
void quat_slerp_spin(const Quat& a, const Quat& b, float spin, float t, Quat& out);
// The same without the shortest-path flip.
void quat_slerp(const Quat& a, const Quat& b, float spin, float t, Quat& out);
// Rotation matrix of a unit quaternion, translation 0.
void quat_to_matrix(const Quat& q, Matrix& out);

// --- other ----------------------------------------------------------------------------
// Entry k: the 23-bit mantissa field of the float nearest to sqrt(1 + k/128) (k < 128)
// or sqrt(2 (1 + (k - 128)/128)) (k >= 128).
extern const uint32_t sqrt_table[256];
// Table-driven square root of x >= 0 (seven mantissa bits of x are used): the parity of the
// exponent and the top seven mantissa bits pick the mantissa, half the exponent is added.
inline float fast_sqrt(float x)
{
    uint32_t b = std::bit_cast<uint32_t>(x);
    uint32_t e = b - 0x3F800000u;
    uint32_t key = ((e >> 23) & 1u) * 128u + ((b >> 16) & 0x7Fu);
    uint32_t exponent = static_cast<uint32_t>(static_cast<int32_t>(e & 0xFF000000u) >> 1);
    return std::bit_cast<float>(sqrt_table[key] + exponent + 0x3F800000u);
}
// Bit mask of the view-pyramid side planes that a sphere lies wholly outside (1: x < -z,
// 2: x > z, 4: y > z, 8: y < -z, in the scaled coordinates); cx, cy are the cotangents of the half fields of view.
uint32_t sphere_outside_pyramid(float cx, float cy, const Vector& centre, float radius);
// The letters a to z folded to upper case, every other byte unchanged.
int ascii_upper(int ch);
