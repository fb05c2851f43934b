// The data archive's reader: directory at the end of the file, members found by name, one
// shared stream that the picture loaders read.
#include "archive/archive.h"

#include <cstdio>
#include <cstring>

#include "retrace_config.h"

static_assert(sizeof(RETRACE_ARCHIVE_KEY) - 1 == ARCHIVE_KEY_LENGTH,
              "the archive key has 43 characters");

bool archive_mode = false;
ArchiveEntry archive_directory[ARCHIVE_MAX_ENTRIES];
int archive_entry_count = 0;

namespace {

FILE* archive_file = nullptr;
// False after a failed lookup: the loaders then get zeros and nothing is read.
bool archive_member_ready = false;

uint32_t read_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void close_file()
{
    if (archive_file)
        std::fclose(archive_file);
    archive_file = nullptr;
    archive_member_ready = false;
}

// Length of an open file, or -1.
long long file_length(FILE* f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long len = std::ftell(f);
    return len < 0 ? -1 : len;
}

}  // namespace

const char* archive_key() { return RETRACE_ARCHIVE_KEY; }

void archive_unscramble(uint8_t* bytes, int entry_count, const char* password)
{
    if (!password || password[0] == '\0' || entry_count <= 0)
        return;
    const size_t p = std::strlen(password);
    const char* key = archive_key();
    const size_t n = size_t(ARCHIVE_ENTRY_BYTES) * size_t(entry_count);
    // Both strings take part with their terminating zero: the password repeats every p + 1
    // bytes, the key every 44, and each loses its effect on the bytes that meet its zero.
    for (size_t k = 0; k < n; ++k)
        bytes[k] ^= uint8_t(password[k % (p + 1)]) ^ uint8_t(key[k % (ARCHIVE_KEY_LENGTH + 1)]);
}

int archive_open(const char* name, const char* password)
{
    close_file();
    archive_entry_count = 0;
    if (std::strcmp(name, "None") == 0) {
        archive_mode = false;
        return ARCHIVE_OK;
    }
    archive_mode = true;
    const bool exe = std::strstr(name, ".exe") != nullptr;
    // Read only: the archive is never written, and a read-only installation must work.
    archive_file = std::fopen(name, "rb");
    if (!archive_file)
        return ARCHIVE_NO_FILE;

    const long long length = file_length(archive_file);
    uint8_t count_bytes[4];
    if (length < 4 || std::fseek(archive_file, long(length - 4), SEEK_SET) != 0 ||
        std::fread(count_bytes, 1, 4, archive_file) != 4) {
        close_file();
        return ARCHIVE_BAD_COUNT;
    }
    const uint32_t t = read_u32(count_bytes);
    // T - 1 entries, at most 50; T = 0 is a count below 1.
    if (t < 1 || t - 1 > uint32_t(ARCHIVE_MAX_ENTRIES)) {
        close_file();
        return ARCHIVE_BAD_COUNT;
    }
    const long long back = 21LL * t + 4 + (exe ? 1 : 0);
    // A directory that would start before the first byte of the file is refused as well.
    if (back > length) {
        close_file();
        return ARCHIVE_BAD_COUNT;
    }
    const int count = int(t - 1);
    uint8_t raw[ARCHIVE_MAX_ENTRIES * ARCHIVE_ENTRY_BYTES];
    const size_t raw_size = size_t(count) * ARCHIVE_ENTRY_BYTES;
    if (std::fseek(archive_file, long(length - back), SEEK_SET) != 0 ||
        std::fread(raw, 1, raw_size, archive_file) != raw_size) {
        close_file();
        return ARCHIVE_BAD_COUNT;
    }
    archive_unscramble(raw, count, password ? password : "");
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = raw + i * ARCHIVE_ENTRY_BYTES;
        ArchiveEntry& entry = archive_directory[i];
        std::memcpy(entry.name, e, ARCHIVE_NAME_BYTES);
        entry.name[ARCHIVE_NAME_BYTES] = '\0';  // a stored name without its zero ends here
        entry.offset = read_u32(e + 13);
        entry.size = read_u32(e + 17);
    }
    archive_entry_count = count;
    return ARCHIVE_OK;
}

int64_t archive_open_member(const char* name)
{
    if (!archive_mode) {
        close_file();
        archive_file = std::fopen(name, "rb");
        if (!archive_file)
            return ARCHIVE_NO_LOOSE_FILE;
        archive_member_ready = true;
        return 0;
    }
    for (int i = 0; i < archive_entry_count; ++i) {
        const ArchiveEntry& entry = archive_directory[i];
        if (std::strcmp(entry.name, name) != 0)
            continue;
        if (!archive_file)
            break;
        // An offset past the end of the file leaves the stream at the end: reads give zeros.
        archive_member_ready = std::fseek(archive_file, long(entry.offset), SEEK_SET) == 0;
        return int64_t(entry.size);
    }
    archive_member_ready = false;
    return ARCHIVE_NO_MEMBER;
}

int64_t archive_open_entry(int index)
{
    if (!archive_mode || !archive_file || index < 0 || index >= archive_entry_count) {
        archive_member_ready = false;
        return ARCHIVE_NO_MEMBER;
    }
    const ArchiveEntry& entry = archive_directory[index];
    archive_member_ready = std::fseek(archive_file, long(entry.offset), SEEK_SET) == 0;
    return int64_t(entry.size);
}

size_t archive_read(void* dest, size_t n)
{
    size_t got = 0;
    if (archive_file && archive_member_ready)
        got = std::fread(dest, 1, n, archive_file);
    if (got < n)
        std::memset(static_cast<uint8_t*>(dest) + got, 0, n - got);
    return got;
}

void archive_close() { close_file(); }
