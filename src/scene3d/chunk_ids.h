// The 3D Studio chunk ids this system reads and writes, named once: the loader's tables, the
// scene writer, its chunk helpers and the test fixtures all take them from here.
#pragma once

#include <cstdint>

// Values inside other chunks.
inline constexpr uint16_t CHUNK_COLOR_FLOAT = 0x0010;  // red, green, blue as floats
inline constexpr uint16_t CHUNK_COLOR_BYTES = 0x0011;  // red, green, blue as bytes
inline constexpr uint16_t CHUNK_PERCENT = 0x0030;      // an unsigned 16-bit percentage

// The file and its editor section.
inline constexpr uint16_t CHUNK_MAIN = 0x4D4D;          // the whole file
inline constexpr uint16_t CHUNK_VERSION = 0x0002;       // the file's version (32 bits)
inline constexpr uint16_t CHUNK_EDITOR = 0x3D3D;        // materials and named objects
inline constexpr uint16_t CHUNK_MESH_VERSION = 0x3D3E;  // its low byte is the version checked
inline constexpr uint16_t CHUNK_MASTER_SCALE = 0x0100;
inline constexpr uint16_t CHUNK_BACKGROUND = 0x1200;
inline constexpr uint16_t CHUNK_AMBIENT_LIGHT = 0x2100;
// Containers the world pass enters for their children only.
inline constexpr uint16_t CHUNK_CONTAINER_C23D = 0xC23D;
inline constexpr uint16_t CHUNK_CONTAINER_3DAA = 0x3DAA;
inline constexpr uint16_t CHUNK_CONTAINER_4F00 = 0x4F00;
inline constexpr uint16_t CHUNK_VIEWPORT_LAYOUT = 0x7001;

// Named objects: meshes, lights and cameras.
inline constexpr uint16_t CHUNK_NAMED_OBJECT = 0x4000;  // the name, then what it is
inline constexpr uint16_t CHUNK_UNLIT = 0x4017;         // the object is drawn without lighting
inline constexpr uint16_t CHUNK_MESH = 0x4100;
inline constexpr uint16_t CHUNK_VERTICES = 0x4110;
inline constexpr uint16_t CHUNK_VERTEX_FLAGS = 0x4111;
inline constexpr uint16_t CHUNK_FACES = 0x4120;
inline constexpr uint16_t CHUNK_FACE_MATERIAL = 0x4130;
inline constexpr uint16_t CHUNK_MAPPING = 0x4140;  // u, v of each vertex
inline constexpr uint16_t CHUNK_SMOOTHING = 0x4150;
inline constexpr uint16_t CHUNK_MESH_MATRIX = 0x4160;
inline constexpr uint16_t CHUNK_MESH_COLOR = 0x4165;
inline constexpr uint16_t CHUNK_MESH_TEXTURE_INFO = 0x4170;
inline constexpr uint16_t CHUNK_LIGHT = 0x4600;
inline constexpr uint16_t CHUNK_SPOTLIGHT = 0x4610;
inline constexpr uint16_t CHUNK_ATTENUATION = 0x4625;
inline constexpr uint16_t CHUNK_LIGHT_EXCLUDE = 0x4654;
inline constexpr uint16_t CHUNK_INNER_RANGE = 0x4659;
inline constexpr uint16_t CHUNK_OUTER_RANGE = 0x465A;
inline constexpr uint16_t CHUNK_CAMERA = 0x4700;

// Materials.
inline constexpr uint16_t CHUNK_MATERIAL = 0xAFFF;
inline constexpr uint16_t CHUNK_MATERIAL_NAME = 0xA000;
inline constexpr uint16_t CHUNK_AMBIENT = 0xA010;  // colour containers
inline constexpr uint16_t CHUNK_DIFFUSE = 0xA020;
inline constexpr uint16_t CHUNK_SPECULAR = 0xA030;
inline constexpr uint16_t CHUNK_SHININESS = 0xA040;  // percentage containers
inline constexpr uint16_t CHUNK_SHININESS_STRENGTH = 0xA041;
inline constexpr uint16_t CHUNK_TRANSPARENCY = 0xA050;
inline constexpr uint16_t CHUNK_TRANS_FALLOFF = 0xA052;
inline constexpr uint16_t CHUNK_REFLECTION_BLUR = 0xA053;
inline constexpr uint16_t CHUNK_SELF_ILLUMINATION = 0xA084;
inline constexpr uint16_t CHUNK_TWO_SIDED = 0xA081;  // material flags
inline constexpr uint16_t CHUNK_TRANS_ADD = 0xA083;
inline constexpr uint16_t CHUNK_WIREFRAME = 0xA085;
inline constexpr uint16_t CHUNK_SOFTEN = 0xA08C;
inline constexpr uint16_t CHUNK_SHADING = 0xA100;
inline constexpr uint16_t CHUNK_TEXTURE_MAP = 0xA200;  // map containers
inline constexpr uint16_t CHUNK_REFLECTION_MAP = 0xA220;
inline constexpr uint16_t CHUNK_BUMP_MAP = 0xA230;
inline constexpr uint16_t CHUNK_MAP_FILE = 0xA300;  // what a map holds
inline constexpr uint16_t CHUNK_MAP_FLAGS = 0xA351;
inline constexpr uint16_t CHUNK_MAP_U_SCALE = 0xA354;
inline constexpr uint16_t CHUNK_MAP_V_SCALE = 0xA356;
inline constexpr uint16_t CHUNK_MAP_U_OFFSET = 0xA358;
inline constexpr uint16_t CHUNK_MAP_V_OFFSET = 0xA35A;
inline constexpr uint16_t CHUNK_MAP_ANGLE = 0xA35C;

// The keyframer section.
inline constexpr uint16_t CHUNK_KEYFRAMER = 0xB000;
inline constexpr uint16_t CHUNK_NODE_AMBIENT = 0xB001;  // node chunks, one per animated record
inline constexpr uint16_t CHUNK_NODE_OBJECT = 0xB002;
inline constexpr uint16_t CHUNK_NODE_CAMERA = 0xB003;
inline constexpr uint16_t CHUNK_NODE_CAMERA_TARGET = 0xB004;
inline constexpr uint16_t CHUNK_NODE_LIGHT = 0xB005;
inline constexpr uint16_t CHUNK_NODE_LIGHT_TARGET = 0xB006;
inline constexpr uint16_t CHUNK_NODE_SPOTLIGHT = 0xB007;
inline constexpr uint16_t CHUNK_FRAMES = 0xB008;  // start and end frame
inline constexpr uint16_t CHUNK_CURRENT_FRAME = 0xB009;
inline constexpr uint16_t CHUNK_KEYFRAMER_HEADER = 0xB00A;
inline constexpr uint16_t CHUNK_NODE_HEADER = 0xB010;
inline constexpr uint16_t CHUNK_INSTANCE_NAME = 0xB011;
inline constexpr uint16_t CHUNK_PIVOT = 0xB013;
inline constexpr uint16_t CHUNK_TRACK_POSITION = 0xB020;
inline constexpr uint16_t CHUNK_TRACK_ROTATION = 0xB021;
inline constexpr uint16_t CHUNK_TRACK_SCALE = 0xB022;
inline constexpr uint16_t CHUNK_TRACK_FOV = 0xB023;
inline constexpr uint16_t CHUNK_TRACK_ROLL = 0xB024;
inline constexpr uint16_t CHUNK_TRACK_COLOR = 0xB025;
inline constexpr uint16_t CHUNK_TRACK_MORPH = 0xB026;
inline constexpr uint16_t CHUNK_TRACK_HIDE = 0xB029;
inline constexpr uint16_t CHUNK_NODE_ID = 0xB030;
