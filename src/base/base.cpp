/*
 * Loads bytes from a path or an open stream into a vector, the path version opening and closing
 * the file around the stream version, and compares names without regard to ASCII case.
 */
#include "base/base.h"

namespace {

int upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace

bool base_read_stream(std::FILE* file, std::vector<uint8_t>& out, size_t max_bytes)
{
    out.clear();
    uint8_t buffer[16384];
    while (out.size() < max_bytes) {
        // The last request shrinks to the room left: with max_bytes 20000 the reads ask for 16384,
        // then 3616.
        const size_t want =
            max_bytes - out.size() < sizeof buffer ? max_bytes - out.size() : sizeof buffer;
        const size_t got = std::fread(buffer, 1, want, file);
        out.insert(out.end(), buffer, buffer + got);
        if (got < want)
            break;
    }
    // A short read ends the loop at end of file and on an error alike; ferror tells them apart.
    if (std::ferror(file)) {
        out.clear();
        return false;
    }
    return true;
}

bool base_read_file(const char* path, std::vector<uint8_t>& out, size_t max_bytes)
{
    out.clear();
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return false;
    const bool ok = base_read_stream(f, out, max_bytes);
    std::fclose(f);
    return ok;
}

bool base_same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (upper(static_cast<unsigned char>(*a)) != upper(static_cast<unsigned char>(*b)))
            return false;
        // Both bytes match here, so this zero ends both names; "AB" against "ABC" has already
        // failed on 0 against C.
        if (*a == 0)
            return true;
    }
}
