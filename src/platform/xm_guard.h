// A well-formedness check of XM modules before they reach the module player. The player
// (libxmp 4.5 as Debian ships it) trusts some fields of a module it should not; a module that
// passes this check has every structure inside the file and every index and count in range.
// Portable code: it reads a byte buffer and includes nothing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when bytes[0, size) is a well-formed XM module of version 0x0104. Otherwise false,
// with a one-line reason in *reason ("pattern 3 data runs past the end of the file").
bool xm_guard_check(const uint8_t* bytes, size_t size, std::string* reason);
