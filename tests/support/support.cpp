/*
 * Runs shell commands for tests and manages the temporary folders they use. run_program builds one
 * command line around the caller's command, passes it to run_shell, then loads the captured
 * streams with read_file. DataCopy ties a folder's life to an object, with remove_tree clearing it
 * both on destruction and when construction fails.
 */
#include "support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace support {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int run_shell(const std::string& command) { return exit_code(std::system(command.c_str())); }

namespace {

// Single quotes stop the shell from expanding anything inside; a quote in the path closes the
// string, adds an escaped quote and reopens it, so a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p)
{
    std::string q = "'";
    for (char c : p.string())
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

ProgramRun run_program(const std::string& command, const RunOptions& options)
{
    std::string pattern = (fs::temp_directory_path() / "retrace-run-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so pattern names the folder
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for a program's output in " +
                                 fs::temp_directory_path().string());
    const fs::path streams = pattern;
    const fs::path in = streams / "in", out = streams / "out", err = streams / "err";
    if (options.input)
        std::ofstream(in, std::ios::binary) << *options.input;

    std::string line;
    if (!options.dir.empty())
        line = "cd " + quoted(options.dir) + " && ";
    // The braces apply the redirections to the whole command, not just its last part, and the
    // newline ends it even after a trailing shell comment. If cd fails, the group is skipped and
    // both outputs read back empty.
    line += "{ " + command + "\n} <" + (options.input ? quoted(in) : std::string("/dev/null")) +
            " >" + quoted(out) + (options.merge_err ? " 2>&1" : " 2>" + quoted(err));
    ProgramRun r;
    r.code = run_shell(line);
    r.out = read_file(out);
    r.err = options.merge_err ? std::string() : read_file(err);
    std::error_code ec;
    fs::remove_all(streams, ec);
    return r;
}

namespace {

void remove_tree(const fs::path& root)
{
    std::error_code ec;
    // Each folder regains its permissions before the iterator steps into it.
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

}  // namespace

DataCopy::DataCopy(const fs::path& data_set, const std::string& name)
{
    std::string pattern = "/tmp/retrace-" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder " + pattern);
    root = pattern;
    data = root / "data";
    // A constructor that throws gets no destructor call, so the folder must be removed here.
    try {
        fs::copy(data_set, data, fs::copy_options::recursive);
        fs::remove(data / "krnl.log");
        write_file(data / "krnl.cfg", "320 200 32\n");
    } catch (...) {
        remove_tree(root);
        throw;
    }
}

DataCopy::~DataCopy() { remove_tree(root); }

}  // namespace support
