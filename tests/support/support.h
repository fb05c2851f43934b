// What the test programs share: a whole file read back and written, a program run through the
// shell with its standard streams captured, and a copy of the data set to damage.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Makes the file hold exactly these bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes);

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

// A copy of a data set (the build's data/) in a folder of its own,
// /tmp/retrace-NAME-XXXXXX/data, without its krnl.log and with a krnl.cfg choosing 320 x 200 in
// 32 bits (the show starts without its mode menu), for a test to run the show on and damage.
// Removed with all it holds when it goes, the permissions a test took away given back first.
// Throws std::runtime_error when the copy cannot be made.
struct DataCopy {
    DataCopy(const std::filesystem::path& data_set, const std::string& name);
    ~DataCopy();
    DataCopy(const DataCopy&) = delete;
    DataCopy& operator=(const DataCopy&) = delete;

    std::filesystem::path root;  // the folder of its own; the test may add to it
    std::filesystem::path data;  // root / "data"
};

}  // namespace support
