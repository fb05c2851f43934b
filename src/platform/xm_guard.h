// The XM guard: what the module player (libxmp 4.5 as Debian ships it) would do with a module,
// worked out before it sees one. It reads the module as libxmp 4.5 reads it and gives one of
// three verdicts: libxmp plays it, libxmp refuses it (its loader's own reason), or libxmp would
// read outside its memory while playing it. Cells that would make libxmp read before its arrays
// as it plays are made harmless in the caller's copy (xm_guard_make_safe).
// Portable code: it reads a byte buffer and includes nothing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum XmGuardVerdict {
    XM_GUARD_PLAYS,           // libxmp loads and plays it safely (after xm_guard_make_safe)
    XM_GUARD_PLAYER_REFUSES,  // libxmp's loader refuses it; the reason is the loader's
    XM_GUARD_UNSAFE,          // libxmp would read memory it does not own, or play nothing
};

// The verdict on bytes[0, size), with a one-line reason in *reason when it is not
// XM_GUARD_PLAYS ("pattern 3 holds fewer events than its 64 rows of 8 channels").
XmGuardVerdict xm_guard_verdict(const uint8_t* bytes, size_t size, std::string* reason);

// True when the verdict is XM_GUARD_PLAYS; otherwise false with the reason.
bool xm_guard_check(const uint8_t* bytes, size_t size, std::string* reason);

// Rewrites, in bytes[0, size) (a module that passed xm_guard_check), what libxmp 4.5 would play
// by reading outside its arrays: an Lxx (envelope position) cell that can be reached before its
// channel has had an instrument, in a module libxmp plays with FastTracker 2's quirks (it
// looks up instrument -1); a tone portamento that can be reached before the channel has had a
// note (it reads before the note map); volume and panning envelope values above 64 (they
// overflow the volume arithmetic). Each change is one line in the result, e.g.
// "pattern 2 row 0 channel 5: L10 before the channel's first instrument, removed".
std::vector<std::string> xm_guard_make_safe(uint8_t* bytes, size_t size);
