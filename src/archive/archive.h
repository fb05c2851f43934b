// The data archive: one file whose members are stored plain and whose directory, at the end
// of the file, is scrambled with a password and the archive key. Opening the archive under the
// name "None" switches to loose files: members are then ordinary files of the current
// directory. Every picture loader reads through one shared stream positioned by
// archive_open_member.
//
// File layout (integers 32-bit little-endian, L the file length, T the count):
//   members        anywhere before the directory, each contiguous
//   directory      21 x (T - 1) bytes from L - 4 - 21 x T (one byte earlier when the file
//                  name contains ".exe"), scrambled
//   21 bytes       (22 with ".exe") not read
//   T              last 4 bytes: number of entries plus one
// Entry: 13-byte zero-terminated name, 4-byte offset, 4-byte size.
//
// Files are opened for reading only: nothing is ever written, so a read-only data set works.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int ARCHIVE_MAX_ENTRIES = 50;
inline constexpr int ARCHIVE_ENTRY_BYTES = 21;
inline constexpr int ARCHIVE_NAME_BYTES = 13;  // 12 characters and the terminating zero
inline constexpr int ARCHIVE_KEY_LENGTH = 43;

// Result codes.
inline constexpr int ARCHIVE_OK = 0;
inline constexpr int ARCHIVE_NO_MEMBER = 1;  // archive mode: no entry has that name
inline constexpr int ARCHIVE_NO_FILE = 2;    // archive_open: the archive cannot be opened
inline constexpr int ARCHIVE_BAD_COUNT =
    3;  // archive_open: count above 50, below 1, or before the file start
inline constexpr int ARCHIVE_NO_LOOSE_FILE = 4;  // loose mode: the member file cannot be opened

struct ArchiveEntry {
    char name[ARCHIVE_NAME_BYTES + 1];  // the stored 13 bytes and a zero: always terminated
    uint32_t offset;                    // first byte of the member in the archive file
    uint32_t size;                      // member length in bytes
};

// Module state, readable by the tools (retrace-data list) and the tests.
extern bool archive_mode;  // true after opening an archive, false after "None"
extern ArchiveEntry archive_directory[ARCHIVE_MAX_ENTRIES];
extern int archive_entry_count;  // T - 1, 0 when no directory was read

// The built-in 43-character key (from the build configuration).
const char* archive_key();

// Opens the archive (or loose mode under "None"). 0, 2 or 3 (see the codes above).
int archive_open(const char* name, const char* password);

// XORs 21 x entry_count bytes in place with the password and the key, both repeating with
// their terminating zero (every p + 1 and every 44 bytes). Its own inverse. An empty password
// leaves the bytes unchanged.
void archive_unscramble(uint8_t* bytes, int entry_count, const char* password);

// Positions the shared stream on a member. Archive mode: the member's size, or 1 when no entry
// has that name (the position is left alone). Loose mode: 0, or 4 when the file cannot be
// opened. After a failed lookup archive_read delivers zeros and reads nothing.
int64_t archive_open_member(const char* name);

// Archive mode: positions the shared stream on directory entry index (0 to count - 1) and gives
// its size, or 1 for no such entry. Lets the tools read every entry, a second one of a name too.
int64_t archive_open_entry(int index);

// Reads n bytes from the stream's current position into dest. Bytes past the end of the file,
// and every byte after a failed lookup or without an open stream, are zeros. Returns how many
// bytes came from the file.
size_t archive_read(void* dest, size_t n);

// Closes the open stream, if any.
void archive_close();
