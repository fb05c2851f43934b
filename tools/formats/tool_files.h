// File handling shared by the tools: inputs that must be regular files, outputs that never
// write through a link, and names safe to show on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the whole regular file at path. A folder, a FIFO or a device is refused without waiting
// on it (opened non-blocking). False with the system's reason in *error ("Is a directory",
// "Permission denied", "not a regular file (a FIFO)").
bool tool_read_file(const std::string& path, std::vector<uint8_t>& out, std::string* error);

// True when path is a regular file that can be opened for reading; else the reason, as above.
bool tool_regular_file(const std::string& path, std::string* error);

// Writes bytes as the file at path: into a new file of the same folder (created exclusively,
// never through a link), then renamed over path. A link already at path is replaced, not
// followed; the folder itself may be a link. False with the system's reason in *error; nothing
// is left behind then.
bool tool_replace_file(const std::string& path, const uint8_t* bytes, size_t n, std::string* error);

// Writes bytes as an output the user named: "-" is standard output, a device or a FIFO is
// written in place (never replaced by a file), anything else as tool_replace_file does.
bool tool_write_output(const std::string& path, const uint8_t* bytes, size_t n, std::string* error);

// Writes all n bytes to fd, again after EINTR and short writes; false on any other failure.
bool tool_write_all(int fd, const void* bytes, size_t n);

// True when name holds a control character (below 32, 127) or a byte above 127: such a name is
// not made a file name and is shown escaped.
bool tool_name_unsafe(const std::string& name);
// The name with control characters, bytes above 127 and backslashes as \xHH (\\), for a terminal.
std::string tool_name_shown(const std::string& name);
