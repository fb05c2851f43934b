// Helpers of the kernel tests: a temporary working directory, standard input from a string,
// file contents, and a kernel started on the headless card from a krnl.cfg text.
#pragma once

#include "kernel/krnl.h"
#include "platform/display.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kt {

// Every kernel test runs on the headless card.
inline const bool headless = [] { return setenv("RETRACE_PLATFORM", "headless", 1) == 0; }();

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

using support::read_file;

// A fresh directory that is the working directory while the object lives.
struct TempDir {
    std::filesystem::path path;
    std::filesystem::path old;
    TempDir()
    {
        old = std::filesystem::current_path();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "retrace-kernel-XXXXXX").string();
        path = mkdtemp(pattern.data());
        std::filesystem::current_path(path);
    }
    ~TempDir()
    {
        std::filesystem::current_path(old);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Standard input reads the given bytes, then end of input.
struct StdinFrom {
    int saved;
    explicit StdinFrom(const std::string& bytes)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fds[1]);
        saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    ~StdinFrom()
    {
        dup2(saved, 0);
        close(saved);
    }
};

// Standard output goes into a file (for code that ends the process).
inline void stdout_to(const std::string& path)
{
    std::fflush(stdout);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
}

// Starts the kernel in the current directory with krnl.cfg holding the text.
inline void init_with_cfg(Kernel* kernel, const std::string& cfg)
{
    write_file("krnl.cfg", cfg);
    krnl_init(kernel);
}

}  // namespace kt
