// The show played in-process on the headless platform, for the capture tool and the
// benchmarks: the same start-up, timeline and normal end as the program, with every displayed
// frame and every block of music handed to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct SessionHooks {
    // After each frame of segments first..last has been presented: the screen as the virtual
    // display shows it, in its own pixel format (see platform/display.h, DisplayScreen).
    void (*frame)(int segment, int segment_frame, void* user) = nullptr;
    // The music played while those frames were shown: rate / refresh sample frames a frame.
    void (*audio)(const int16_t* samples, size_t frames, int channels, void* user) = nullptr;
    // When segment `segment` starts (any segment, captured or not).
    void (*segment_start)(int segment, void* user) = nullptr;
    // After every frame presented, captured or not (before frame, for captured ones).
    void (*any_frame)(void* user) = nullptr;
    // Asked before each frame: whether its picture is ever seen (see TimelineObserver::unseen).
    int (*unseen)(void* user) = nullptr;
    void* user = nullptr;
};

struct SessionOptions {
    uint32_t depth = 32;    // bits per pixel of the 320 x 200 mode, as the mode menu picks
    int first_segment = 1;  // the show plays from the start; frames before this are not handed on
    int last_segment = 11;  // the show stops after this segment
};

// Plays the show in the current directory. Needs RETRACE_PLATFORM=headless set before the
// call. Returns 0 after the normal end; the show's own exits (music error, out of memory)
// leave the process as the program would. Runs once per process.
int session_play(const SessionOptions& options, const SessionHooks& hooks);
