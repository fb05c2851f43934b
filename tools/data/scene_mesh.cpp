/*
 * Builds triangle meshes as 3D objects and supplies the vector maths, repeatable random values and
 * palette lookup that go with them. The shape builders push vertices through mesh_vertex and pass
 * the returned indices to mesh_triangle or mesh_quad, so an index belongs to the object it came
 * from. Corners are listed counter-clockwise as seen from the visible side. Some builders return a
 * new object, while the mesh_add ones append to an existing one, so several pieces can share a
 * mesh. mesh_finish comes last, because it takes the face list and the extent as they stand at
 * that moment.
 */
#include "scene_mesh.h"

#include "build.h"
#include "noise.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float PI = 3.14159265358979f;
}

TdsVec operator+(TdsVec a, TdsVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TdsVec operator-(TdsVec a, TdsVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TdsVec operator*(TdsVec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float mesh_dot(TdsVec a, TdsVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TdsVec mesh_cross(TdsVec a, TdsVec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float mesh_length(TdsVec a) { return std::sqrt(mesh_dot(a, a)); }
TdsVec mesh_normalize(TdsVec a)
{
    float l = mesh_length(a);
    // A zero vector comes back unchanged, which avoids dividing by zero.
    return l > 0 ? a * (1.0f / l) : a;
}
TdsVec mesh_lerp(TdsVec a, TdsVec b, float t) { return a + (b - a) * t; }

float gen_uniform(GenRandom& r)
{
    // Unsigned arithmetic wraps at 32 bits, so equal starting states give equal sequences. The top
    // 24 bits fit a float exactly, which keeps the result below 1.
    r.state = r.state * 1664525u + 1013904223u;
    return static_cast<float>(r.state >> 8) / 16777216.0f;
}

float gen_range(GenRandom& r, float lo, float hi) { return lo + (hi - lo) * gen_uniform(r); }

// Keeps no state: the same cell and seed give the same value in [0, 1), whatever the order of
// calls. Negative coordinates wrap when cast to unsigned.
float gen_hash(int x, int y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h >> 8) / 16777216.0f;
}

float gen_noise(float x, float y, int px, int py, uint32_t seed)
{
    return noise_value<gen_hash>(x, y, seed, px, py);
}

float gen_fbm(float x, float y, int px, int py, int octaves, uint32_t seed)
{
    return noise_fbm<gen_hash>(x, y, seed, octaves, px, py);
}

// Stores two uv floats per vertex, so vertex i has its pair at 2i and 2i + 1. The 16-bit index
// limits an object to 65536 vertices.
uint16_t mesh_vertex(TdsObject& o, TdsVec p, float u, float v)
{
    o.vertices.push_back(p);
    o.uv.push_back(u);
    o.uv.push_back(v);
    return static_cast<uint16_t>(o.vertices.size() - 1);
}

void mesh_triangle(TdsObject& o, uint16_t a, uint16_t b, uint16_t c)
{
    TdsFace f;
    f.a = a;
    f.b = b;
    f.c = c;
    o.faces.push_back(f);
}

// Splits along the diagonal a-c, so the corners must follow the outline in order.
void mesh_quad(TdsObject& o, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    mesh_triangle(o, a, b, c);
    mesh_triangle(o, a, c, d);
}

// Leaves the origin alone, so move the vertices before mesh_finish computes it.
void mesh_translate(TdsObject& o, TdsVec d)
{
    for (TdsVec& v : o.vertices)
        v = v + d;
}

// Replaces existing groups with one holding all faces. The origin is the middle of the bounding
// box, not the vertex average: x values 2, 3 and 6 give 4.
TdsVec mesh_finish(TdsObject& o, const std::string& material)
{
    TdsFaceGroup g;
    g.material = material;
    for (size_t i = 0; i < o.faces.size(); i++)
        g.faces.push_back(static_cast<uint16_t>(i));
    o.groups = {g};
    TdsVec lo = o.vertices.empty() ? TdsVec{} : o.vertices[0], hi = lo;
    for (const TdsVec& v : o.vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    o.origin = (lo + hi) * 0.5f;
    return o.origin;
}

TdsObject mesh_sphere(const std::string& name, TdsVec c, float radius, int seg, int rings,
                      float u_tiles, float v_tiles)
{
    TdsObject o;
    o.name = name;
    // Rows of vertices from the top pole to the bottom pole; the seam column is doubled so
    // that the mapping can run 0..u_tiles.
    std::vector<std::vector<uint16_t>> row(rings + 1);
    for (int r = 0; r <= rings; r++) {
        float th = PI * r / rings;
        for (int s = 0; s <= seg; s++) {
            float ph = 2 * PI * s / seg;
            TdsVec p{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
            row[r].push_back(
                mesh_vertex(o, c + p * radius, u_tiles * s / seg, v_tiles * r / rings));
        }
    }
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < seg; s++) {
            // a and b lie on the upper row, d and e below them. In the first row a and b meet at
            // the pole, so triangle a, d, b would have no area and is skipped.
            uint16_t a = row[r][s], b = row[r][s + 1], d = row[r + 1][s], e = row[r + 1][s + 1];
            // Seen from outside: going around +z is counter-clockwise from above.
            if (r > 0)
                mesh_triangle(o, a, d, b);
            // In the last row d and e meet at the bottom pole, so this triangle is dropped there.
            if (r < rings - 1)
                mesh_triangle(o, b, d, e);
        }
    return o;
}

// The base stays open. Each side has its own tip vertex, with u at the middle of that side.
TdsObject mesh_cone(const std::string& name, TdsVec base, TdsVec apex, float r, int sides)
{
    TdsObject o;
    o.name = name;
    TdsVec axis = mesh_normalize(apex - base);
    // The helper direction must not be parallel to the axis, or the cross product would vanish;
    // near-vertical axes use x instead of z.
    TdsVec side = std::fabs(axis.z) < 0.9f ? TdsVec{0, 0, 1} : TdsVec{1, 0, 0};
    TdsVec e1 = mesh_normalize(mesh_cross(axis, side));
    TdsVec e2 = mesh_cross(axis, e1);
    std::vector<uint16_t> ring;
    for (int s = 0; s <= sides; s++) {
        float a = 2 * PI * s / sides;
        ring.push_back(mesh_vertex(o, base + e1 * (r * std::cos(a)) + e2 * (r * std::sin(a)),
                                   static_cast<float>(s) / sides, 0));
    }
    for (int s = 0; s < sides; s++) {
        uint16_t tip = mesh_vertex(o, apex, (s + 0.5f) / sides, 1);
        mesh_triangle(o, ring[s], ring[s + 1], tip);
    }
    return o;
}

// Base and tip must differ, since the axis is divided by its length. Twist is in radians and turns
// both rings alike, so the sides stay straight.
void mesh_add_crystal(TdsObject& o, TdsVec base, TdsVec tip, float r, int sides, float twist,
                      bool closed)
{
    TdsVec axis = tip - base;
    float len = mesh_length(axis);
    TdsVec n = axis * (1.0f / len);
    TdsVec side = std::fabs(n.z) < 0.9f ? TdsVec{0, 0, 1} : TdsVec{1, 0, 0};
    TdsVec e1 = mesh_normalize(mesh_cross(n, side));
    TdsVec e2 = mesh_cross(n, e1);
    // With length 10 and r 2, the radius grows from 1.6 at the base to 2 at 7.2, then shrinks to
    // the tip. The shoulder's v is also 0.72, which keeps the texture even along the axis.
    TdsVec shoulder = base + axis * 0.72f;
    std::vector<uint16_t> low, high;
    for (int s = 0; s <= sides; s++) {
        float a = 2 * PI * s / sides + twist;
        TdsVec d = e1 * std::cos(a) + e2 * std::sin(a);
        float u = static_cast<float>(s) / sides;
        low.push_back(mesh_vertex(o, base + d * (r * 0.8f), u, 0));
        high.push_back(mesh_vertex(o, shoulder + d * r, u, 0.72f));
    }
    for (int s = 0; s < sides; s++) {
        mesh_quad(o, low[s], low[s + 1], high[s + 1], high[s]);
        uint16_t t = mesh_vertex(o, tip, (s + 0.5f) / sides, 1);
        mesh_triangle(o, high[s], high[s + 1], t);
    }
    if (closed) {
        // The base seen from below: the ring runs the other way round.
        uint16_t c = mesh_vertex(o, base, 0.5f, 0);
        for (int s = 0; s < sides; s++)
            mesh_triangle(o, c, low[s + 1], low[s]);
    }
}

// Needs at least one cell each way. The faces look towards +z when x1 > x0 and y1 > y0; tile
// counts texture repeats across the whole grid.
TdsObject mesh_grid(const std::string& name, float x0, float y0, float x1, float y1, float height,
                    int nx, int ny, float tile)
{
    TdsObject o;
    o.name = name;
    for (int j = 0; j <= ny; j++)
        for (int i = 0; i <= nx; i++)
            mesh_vertex(o, {x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny, height},
                        tile * i / nx, tile * j / ny);
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            // Rows hold nx + 1 vertices, and these indices rely on the object having started
            // empty. With nx = 4, j = 1, i = 2 the corners are 7, 8, 13 and 12.
            uint16_t a = static_cast<uint16_t>(j * (nx + 1) + i);
            uint16_t b = static_cast<uint16_t>(a + 1);
            uint16_t c = static_cast<uint16_t>(a + nx + 2);
            uint16_t d = static_cast<uint16_t>(a + nx + 1);
            mesh_quad(o, a, b, c, d);
        }
    return o;
}

// Corners are repeated per face, 24 vertices in all, so that each face carries the full texture.
// lo must be below hi on each axis to keep the faces outward.
void mesh_add_box(TdsObject& o, TdsVec lo, TdsVec hi)
{
    // Each face: four corners counter-clockwise seen from outside.
    const TdsVec c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                         {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                         {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    // Corners 0 to 3 are the bottom and 4 to 7 lie above them. The four side faces start with
    // their lower edge, which puts v = 1 at the bottom.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& q : quads) {
        uint16_t a = mesh_vertex(o, c[q[0]], 0, 1);
        uint16_t b = mesh_vertex(o, c[q[1]], 1, 1);
        uint16_t d = mesh_vertex(o, c[q[2]], 1, 0);
        uint16_t e = mesh_vertex(o, c[q[3]], 0, 0);
        mesh_quad(o, a, b, d, e);
    }
}

uint8_t tex_index(float first, float second)
{
    // Clamping first keeps out-of-range shades within 0..255: -0.2 gives 0, 0.5 gives 128 and 1.3
    // gives 255.
    auto byte = [](float v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return data_palette_nearest(byte(first), byte(second));
}
