/*
 * Reads and writes whole files through POSIX descriptors, turning a failed system call into false
 * plus the text for its errno. Both input functions share one opener that checks the type on the
 * open descriptor, so the file checked is the file read. Output goes to a work file renamed over
 * the target, or straight into standard output, a device or a FIFO. Cleanup calls can change
 * errno, so it is saved before them.
 */
#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Error number 0 becomes EIO: a write that returns 0 fails without setting errno, and the text for
// 0 would speak of success.
bool fail(std::string* error, int error_number)
{
    if (error)
        *error = std::strerror(error_number ? error_number : EIO);
    return false;
}

const char* kind_of(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a file";
}

}  // namespace

namespace {

// An open descriptor of the regular file at path, or -1 with the reason in *error.
int open_regular(const std::string& path, std::string* error)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before fstat could
    // refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno), -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(error, e), -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder opens read-only without an error, so EISDIR is supplied by hand.
        if (S_ISDIR(st.st_mode))
            return fail(error, EISDIR), -1;
        if (error)
            *error = std::string("not a regular file (") + kind_of(st.st_mode) + ")";
        return -1;
    }
    return fd;
}

}  // namespace

bool tool_regular_file(const std::string& path, std::string* error)
{
    const int fd = open_regular(path, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool tool_read_file(const std::string& path, std::vector<uint8_t>& out, std::string* error)
{
    out.clear();
    const int fd = open_regular(path, error);
    if (fd < 0)
        return false;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            out.clear();
            return fail(error, e);
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

bool tool_replace_file(const std::string& path, const uint8_t* bytes, size_t n, std::string* error)
{
    // The work file sits beside the target because rename cannot cross file systems. The process
    // id keeps two running tools apart; a leftover of the same name makes O_EXCL fail.
    const std::string work = path + ".partial-" + std::to_string(::getpid());
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(error, errno);
    bool ok = tool_write_all(fd, bytes, n);
    int reason = ok ? 0 : errno;
    // close can report a write error that came late, so it is checked before the rename. An
    // earlier failure keeps its own reason.
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (ok && ::rename(work.c_str(), path.c_str()) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        ::unlink(work.c_str());
        return fail(error, reason);
    }
    return true;
}

bool tool_write_output(const std::string& path, const uint8_t* bytes, size_t n, std::string* error)
{
    struct stat st {};
    // stat follows links, so a link to a device counts as a device. A path that does not exist yet
    // is not special.
    const bool special = path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                                         !S_ISDIR(st.st_mode));
    if (!special)
        return tool_replace_file(path, bytes, n, error);
    const int fd =
        path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    bool ok = tool_write_all(fd, bytes, n);
    int reason = ok ? 0 : errno;
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    return ok || fail(error, reason);
}

bool tool_name_unsafe(const std::string& name)
{
    for (unsigned char c : name)
        if (c < 32 || c >= 127)
            return true;
    return false;
}

std::string tool_name_shown(const std::string& name)
{
    std::string s;
    for (unsigned char c : name) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += char(c);
        }
    }
    return s;
}

bool tool_write_all(int fd, const void* bytes, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure; trying again could loop for ever.
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
