// What the test programs share: a whole file read back, and a program run through the shell
// with its standard streams captured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The exit code of a status std::system returned; -1 when the program did not exit (a signal).
int exit_code(int status);

// A shell command line run by std::system; its exit code as exit_code gives it.
int run_shell(const std::string& command);

struct ProgramRun {
    int code = -1;    // as exit_code gives it
    std::string out;  // standard output (and standard error, when merged)
    std::string err;  // standard error, when kept apart
};

struct RunOptions {
    std::filesystem::path dir;         // the working directory; empty: the test's own
    std::optional<std::string> input;  // standard input; none: /dev/null
    bool merge_err = false;            // standard error into out, in order
};

// Runs the shell command line with the streams in files of a folder of its own (so the
// program's folder holds only what it writes), and reads them back.
ProgramRun run_program(const std::string& command, const RunOptions& options = {});

}  // namespace support
