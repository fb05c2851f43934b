// Text dumps of the active scene on standard output: the world tree, the keyframer tree,
// single tracks and maps, and one-line printers for vectors, matrices and quaternions.
#pragma once

#include "scene3d/lib.h"

// Kinds of dump_track.
inline constexpr int DUMP_VALUE = 0;
inline constexpr int DUMP_VECTOR = 1;
inline constexpr int DUMP_COLOR = 2;
inline constexpr int DUMP_ROTATION = 3;
inline constexpr int DUMP_MORPH = 4;
inline constexpr int DUMP_HIDE = 5;

void dump_world_tree();
void dump_keyframer_tree();
// One track with its keys; nothing for a null track.
void dump_track(const Track* track, const char* label, int kind);
// A texture, bump or reflection map of a material.
void dump_map(const MaterialMap& map, const char* label);

void print_vector(float x, float y, float z);
void print_matrix(const Matrix& m);
void print_quaternion(float w, float x, float y, float z);
