// The programs the capture runs (ffmpeg) and a signal that stops the capture: a stop that comes
// while a child is being started must still end that child, or the capture waits for it.
#include "capture_out.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Runs body in a process of its own (the stop is for good in a process) and gives its exit
// status, or -1 when it has not ended within the time allowed (it is then killed).
template <class F>
int in_child_process(F body, std::chrono::seconds allowed)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    const auto end = std::chrono::steady_clock::now() + allowed;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CaptureChildren, AStopEndsTheRunningChildAndAnyStartedAfterIt)
{
    // 0: ended by SIGKILL, as it should be; 1: could not start; 2: ended otherwise.
    const int running = in_child_process(
        [] {
            CaptureChild c;
            if (!capture_spawn({"sleep", "600"}, false, c))
                return 1;
            capture_stop_children();
            return capture_wait(c) == 128 + SIGKILL ? 0 : 2;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(running, 0) << "the running child was not stopped";

    const int later = in_child_process(
        [] {
            capture_stop_children();
            CaptureChild c;
            if (!capture_spawn({"sleep", "600"}, false, c))
                return 1;
            return capture_wait(c) == 128 + SIGKILL ? 0 : 2;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(later, 0) << "a child started after the stop ran on";
}

}  // namespace
