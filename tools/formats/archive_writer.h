// Writes archives in the show's format (see src/archive/archive.h for the layout): the
// members' bytes from offset 0 in the given order, the directory scrambled with the password
// and the archive key, the 21 unread bytes (22 when the archive's name contains ".exe") and
// the count. The show's password and key come from the build configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveMember {
    std::string name;  // at most 12 characters, no zero byte
    std::vector<uint8_t> bytes;
};

// The bytes of an archive holding members. exe_name: the archive will be read under a name
// containing ".exe" (directory one byte further from the end). Gives false with a message in
// *error for more than 50 members or a bad name.
bool archive_pack(const std::vector<ArchiveMember>& members, const std::string& password,
                  bool exe_name, std::vector<uint8_t>& out, std::string* error);

// Packs members into the file at path with the show's password; the ".exe" placement follows
// path's file name. "-" is standard output; a device or a FIFO is written in place. Gives false
// with a message in *error.
bool archive_write(const std::string& path, const std::vector<ArchiveMember>& members,
                   std::string* error);

// Reads the files at paths (member names: their file names) and writes them as one archive.
// Refuses two files of one name (the show reads only the first) and names with control
// characters or bytes above 127; archive_pack itself writes any directory (tests, fuzz seeds).
bool archive_pack_files(const std::string& path, const std::vector<std::string>& paths,
                        std::string* error);

// Why the file at path is no archive the show can use, after archive_open gave code for it:
// the system's reason when it cannot be opened, "its count (T) is out of range (1 to 51)",
// "its directory of N entries would start before the file does", "it holds no members";
// empty when it opened with members.
std::string archive_problem(const std::string& path, int code);

// The data builder's archive commands; each gives the program's exit code (0, 1 on failure)
// after printing what it did.
// retrace-data pack OUT.dat FILE...
int archive_command_pack(const std::string& out, const std::vector<std::string>& files);
// retrace-data list ARCHIVE: one line per member (name, offset, size), read with the show's reader.
int archive_command_list(const std::string& archive);
// retrace-data unpack ARCHIVE DIR: every member into DIR, read with the show's reader.
int archive_command_unpack(const std::string& archive, const std::string& dir);
