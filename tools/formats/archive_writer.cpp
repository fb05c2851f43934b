// The archive writer: members first, then the scrambled directory, the unread gap and the count.
#include "archive_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/archive.h"
#include "retrace_config.h"
#include "tool_files.h"

namespace {

// Packs members into one archive image and reads archives back for listing and unpacking. Packing
// runs from the command through archive_pack_files, which loads the files and names the members,
// and archive_write, which picks the layout from the output name, to archive_pack, which builds
// the bytes. Reading goes through open_for_reading, which fills the reader's global directory and
// entry count; archive_problem turns the result code into a sentence. That state is shared, so one
// archive is open at a time and each successful open is paired with archive_close.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// Returns false in every case so that a caller can report and leave in one statement; a null error
// just drops the text.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

}  // namespace

// Every check comes before out is touched, so a refused pack leaves the caller's buffer as it was.
// An empty member list is accepted here, although archive_problem later reports such an archive as
// holding no members.
bool archive_pack(const std::vector<ArchiveMember>& members, const std::string& password,
                  bool exe_name, std::vector<uint8_t>& out, std::string* error)
{
    if (members.size() > size_t(ARCHIVE_MAX_ENTRIES))
        return fail(error,
                    "an archive holds at most 50 members, not " + std::to_string(members.size()));
    size_t data_size = 0;
    for (const ArchiveMember& m : members) {
        // The name field must keep a zero after the last character, hence one byte less than its
        // size. An embedded zero would cut the name short when it is read as a C string.
        if (m.name.empty() || m.name.size() > size_t(ARCHIVE_NAME_BYTES - 1) ||
            m.name.find('\0') != std::string::npos)
            return fail(error, "member name \"" + tool_name_shown(m.name) +
                                   "\" is not 1 to 12 characters");
        data_size += m.bytes.size();
    }
    const size_t count = members.size();
    // The gap is as long as one directory entry, plus one byte when the output is named as an
    // executable.
    const size_t gap = ARCHIVE_ENTRY_BYTES + (exe_name ? 1 : 0);
    const size_t total = data_size + count * ARCHIVE_ENTRY_BYTES + gap + 4;
    // Checked before the allocation; it also guarantees that each offset and size fits the four
    // bytes an entry gives it.
    if (total > 0x7FFFFFFFu)
        return fail(error, "the archive would exceed 2 GiB");

    out.assign(total, 0);
    std::vector<uint8_t> directory(count * ARCHIVE_ENTRY_BYTES, 0);
    size_t at = 0;
    // Members lie back to back in the given order. With members of 10 and 5 bytes the offsets are
    // 0 and 10, and the directory starts at 15.
    for (size_t i = 0; i < count; ++i) {
        const ArchiveMember& m = members[i];
        std::copy(m.bytes.begin(), m.bytes.end(), out.begin() + long(at));
        uint8_t* e = directory.data() + i * ARCHIVE_ENTRY_BYTES;
        // No terminator is copied: the directory was zero-filled and the name has at most 12
        // characters, so byte 12 stays zero. The offset follows at byte 13 and the size at byte
        // 17, both low byte first.
        std::memcpy(e, m.name.data(), m.name.size());
        for (int b = 0; b < 4; ++b) {
            e[13 + b] = uint8_t(uint32_t(at) >> (8 * b));
            e[17 + b] = uint8_t(uint32_t(m.bytes.size()) >> (8 * b));
        }
        at += m.bytes.size();
    }
    archive_unscramble(directory.data(), int(count), password.c_str());
    std::copy(directory.begin(), directory.end(), out.begin() + long(at));
    // The stored number is one more than the member count: two members give 3. archive_problem
    // subtracts the one again.
    put_u32(out, total - 4, uint32_t(count + 1));
    return true;
}

bool archive_write(const std::string& path, const std::vector<ArchiveMember>& members,
                   std::string* error)
{
    const std::string file_name = std::filesystem::path(path).filename().string();
    std::vector<uint8_t> bytes;
    // Only the last path component is searched, case-sensitively and at any position, so
    // "show.exe.bak" also gets the longer gap while a directory called "x.exe" has no effect.
    if (!archive_pack(members, RETRACE_ARCHIVE_PASSWORD,
                      file_name.find(".exe") != std::string::npos, bytes, error))
        return false;
    std::string reason;
    if (!tool_write_output(path, bytes.data(), bytes.size(), &reason))
        return fail(error, "cannot write " + path + ": " + reason);
    return true;
}

bool archive_pack_files(const std::string& path, const std::vector<std::string>& paths,
                        std::string* error)
{
    std::vector<ArchiveMember> members;
    for (const std::string& p : paths) {
        ArchiveMember m;
        std::string reason;
        if (!tool_read_file(p, m.bytes, &reason))
            return fail(error, "cannot read " + tool_name_shown(p) + ": " + reason);
        m.name = std::filesystem::path(p).filename().string();
        if (tool_name_unsafe(m.name))
            return fail(error, "member name \"" + tool_name_shown(m.name) +
                                   "\" holds a control character or a byte above 127");
        // Directories are stripped from the names, so a/x and b/x collide. Each path adds exactly
        // one member, which is why paths[i] is the source of members[i].
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].name == m.name)
                return fail(error, "two members named \"" + tool_name_shown(m.name) + "\" (" +
                                       tool_name_shown(paths[i]) + " and " + tool_name_shown(p) +
                                       "): the show would read only the first");
        members.push_back(std::move(m));
    }
    return archive_write(path, members, error);
}

namespace {

// Opens an archive with the show's reader; false after a message on standard error.
bool open_for_reading(const std::string& archive, uintmax_t& length)
{
    std::error_code ec;
    std::string reason;
    if (!tool_regular_file(archive, &reason)) {
        std::fprintf(stderr, "retrace-data: cannot read %s: %s\n", archive.c_str(), reason.c_str());
        return false;
    }
    length = std::filesystem::file_size(archive, ec);
    const int code = archive_open(archive.c_str(), RETRACE_ARCHIVE_PASSWORD);
    const std::string problem = archive_problem(archive, code);
    if (!problem.empty()) {
        const bool unreadable =
            code == ARCHIVE_NO_FILE || std::filesystem::is_directory(archive, ec);
        std::fprintf(stderr,
                     unreadable ? "retrace-data: cannot read %s: %s\n"
                                : "retrace-data: %s is not an archive: %s\n",
                     archive.c_str(), problem.c_str());
        archive_close();
        return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when the archive is usable. For ARCHIVE_OK it looks at the global entry
// count, so it must be called right after archive_open on the same path.
std::string archive_problem(const std::string& path, int code)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return std::strerror(EISDIR);
    if (code == ARCHIVE_NO_FILE) {
        FILE* f = std::fopen(path.c_str(), "rb");
        // Saved at once, because later library calls may overwrite errno.
        const int reason = errno;
        if (f)
            std::fclose(f);
        return f ? "it cannot be opened" : std::strerror(reason);
    }
    if (code == ARCHIVE_OK)
        return archive_entry_count == 0 ? "it holds no members" : "";
    const uintmax_t length = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    uint8_t b[4] = {};
    if (ec || length < 4 || !in.seekg(std::streamoff(length - 4)) ||
        !in.read(reinterpret_cast<char*>(b), 4))
        return "it is too short to hold a count (" + std::to_string(ec ? 0 : length) + " bytes)";
    const uint32_t t =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    if (t < 1 || t - 1 > uint32_t(ARCHIVE_MAX_ENTRIES))
        return "its count (" + std::to_string(t) + ") is out of range (1 to " +
               std::to_string(ARCHIVE_MAX_ENTRIES + 1) + ")";
    // Reached by elimination: the file opened, has a count and the count is in range, so the
    // directory's position is what remains.
    return "its directory of " + std::to_string(t - 1) +
           " entries would start before the file does";
}

int archive_command_pack(const std::string& out, const std::vector<std::string>& files)
{
    std::string error;
    if (!archive_pack_files(out, files, &error)) {
        std::fprintf(stderr, "retrace-data: %s\n", error.c_str());
        return 1;
    }
    // With "-" the archive itself goes to standard output, so the message must not mix with it.
    std::fprintf(out == "-" ? stderr : stdout, "retrace-data: wrote %s (%zu members)\n",
                 out == "-" ? "the archive to standard output" : out.c_str(), files.size());
    return 0;
}

int archive_command_list(const std::string& archive)
{
    uintmax_t length = 0;
    if (!open_for_reading(archive, length))
        return 1;
    int status = 0;
    for (int i = 0; i < archive_entry_count; ++i) {
        const ArchiveEntry& e = archive_directory[i];
        // Added in the wide type, since two 32-bit values can sum past 4 GiB and wrap. A member
        // ending exactly at the file's end counts as inside.
        const bool inside = uintmax_t(e.offset) + e.size <= length;
        bool repeated = false;
        // A repeated name is only noted here and leaves the status at 0, whereas unpacking returns
        // 1 for it.
        for (int j = 0; j < i; ++j)
            repeated = repeated || std::strcmp(archive_directory[j].name, e.name) == 0;
        std::printf("%-12s %10u %10u%s%s\n", tool_name_shown(e.name).c_str(), unsigned(e.offset),
                    unsigned(e.size), inside ? "" : "  (runs past the end of the file)",
                    repeated ? "  (a second member of this name: the show reads the first)" : "");
        if (!inside)
            status = 1;
    }
    archive_close();
    return status;
}

int archive_command_unpack(const std::string& archive, const std::string& dir)
{
    uintmax_t length = 0;
    if (!open_for_reading(archive, length))
        return 1;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int status = 0;
    // Copy the directory first: the names must survive later lookups.
    std::vector<ArchiveEntry> entries(archive_directory, archive_directory + archive_entry_count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        const std::string name = e.name;
        const std::string shown = tool_name_shown(name);
        // The name becomes a single component below dir, so a slash or a dot name would point
        // somewhere else.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
            tool_name_unsafe(name)) {
            std::fprintf(stderr, "retrace-data: skipping member with unsafe name \"%s\"\n",
                         shown.c_str());
            status = 1;
            continue;
        }
        bool repeated = false;
        for (size_t j = 0; j < i; ++j)
            repeated = repeated || name == entries[j].name;
        if (repeated) {
            std::fprintf(stderr,
                         "retrace-data: skipping a second member named \"%s\" (offset %u, %u "
                         "bytes): the show reads only the first\n",
                         shown.c_str(), unsigned(e.offset), unsigned(e.size));
            status = 1;
            continue;
        }
        // Opened by position rather than by name; entries keeps the directory's order, so i is
        // valid for both.
        archive_open_entry(int(i));
        // Only what the file holds is read: a size past the end must not ask for gigabytes.
        const uintmax_t held = e.offset < length ? length - e.offset : 0;
        // For a 100-byte file, an entry at offset 90 with size 40 gets a 10-byte buffer and is
        // reported as 10 of 40 bytes kept. An offset at or past the end yields an empty file.
        std::vector<uint8_t> bytes(size_t(e.size < held ? e.size : held));
        const size_t got = archive_read(bytes.data(), bytes.size());
        if (got < size_t(e.size)) {
            std::fprintf(
                stderr, "retrace-data: %s runs past the end of the archive; %zu of %u bytes kept\n",
                shown.c_str(), got, unsigned(e.size));
            bytes.resize(got);
            status = 1;
        }
        // A new file renamed into DIR: a link of that name in DIR is replaced, never followed.
        const std::string path = (std::filesystem::path(dir) / name).string();
        std::string reason;
        // A failed write ends the whole run, unlike a skipped or shortened member, which only sets
        // the status and lets the rest be unpacked.
        if (!tool_replace_file(path, bytes.data(), bytes.size(), &reason)) {
            std::fprintf(stderr, "retrace-data: cannot write %s: %s\n", path.c_str(),
                         reason.c_str());
            archive_close();
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    archive_close();
    return status;
}
