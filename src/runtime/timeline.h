// The timeline: eleven segments played once, in order, each a loop of one frame per display
// refresh until its time reaches its limit. Time is counted in refreshes by frame_counter,
// which the music platform's timer advances through frame_tick; some segments follow the
// instrument that the music's first channel is playing.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int TIMELINE_SEGMENTS = 11;
inline constexpr int TIMELINE_FLARES = 35;
inline constexpr int TIMELINE_FLARE_INSTRUMENT = 19;  // flares while it plays
inline constexpr int TIMELINE_PUSH_INSTRUMENT = 20;   // tunnel reversal, scene pushes
inline constexpr int TIMELINE_CREDIT_WORDS = 128000;  // a credit picture: 512,000 bytes
inline constexpr int TIMELINE_STRIP_WORDS = 64000;    // the credit strip: 256,000 bytes

// Display refreshes since the timer callbacks started; set by the timeline between segments.
extern std::atomic<uint32_t> frame_counter;

// The timeline's state (its fields keep the names the show's code uses).
struct Timeline {
    float segment_time = 0.0f;  // frame_counter x 0.25, read right after a presentation
    float segment_limit = 0.0f;
    float saved_count = 0.0f;  // frame_counter at the end of segment 2
    float render_time = 0.0f;  // keyframer time for the next 3D frame
    int32_t flare_size = 200;
    float flare_x[TIMELINE_FLARES] = {};
    float flare_y[TIMELINE_FLARES] = {};
    uint32_t* credit_pictures[2] = {nullptr, nullptr};
    uint32_t* credit_strip = nullptr;
    int32_t credit_frame = 0;
    int32_t credit_half = 0;
    int32_t credit_picture = 0;
    int32_t credit_cycles = 0;
    uint32_t random_state = 1;  // the position generator: 1 at program start, never reseeded

    // Where the loop is: segment from 1, frame within the segment from 0, and what the
    // frame just presented (for the observers below).
    int segment = 0;
    int segment_frame = 0;
    const uint32_t* shown = nullptr;
    float frame_render_time = 0.0f;  // the time the current 3D frame was rendered at
};

extern Timeline timeline;

// Seams for the capture tool and the tests. `instrument`, when set, answers in place of the
// music's channel 0; `frame` runs after every frame of the loop has been presented (and
// segment_time read), `segment_done` after a segment's last frame. `unseen`, asked before a
// frame, answers 0 when its picture may be seen; otherwise no picture is shown until the
// timer has gone past this frame (a seek on its way, whose ticks run one a frame), and the
// answer is the segment of the next frame shown (past the last one: TIMELINE_SEGMENTS), or -1
// when that is not known. Such a frame of a segment that draws its whole picture afresh each
// frame only advances the state (the generator, the counters, the flare size, the tunnel's
// phase, the credits, the scene's update) and draws nothing, except on the segment's last
// frame, which the next segment may draw over. Segments 4 and 7 draw over their previous
// frame into the scene's image (7 over 4's last): they draw into it, only not onto the screen,
// unless the next frame shown is past segment 7, which none of that reaches. All null by
// default.
struct TimelineObserver {
    int (*instrument)(void* user) = nullptr;
    int (*unseen)(void* user) = nullptr;
    void (*frame)(void* user) = nullptr;
    void (*segment_done)(int segment, uint32_t frames, uint32_t first, uint32_t last,
                         void* user) = nullptr;
    void* user = nullptr;
};
extern TimelineObserver timeline_observer;

// frame_counter += 1: the music platform's before-retrace callback.
void frame_tick();
// Plays segments 1 to 11 and returns; Esc leaves through exit_on_user_abort.
void run_timeline();
// RETRACE_TRACE=1: a line about the timer's ticks on standard error ("end" or "Esc").
void timeline_trace_ticks(const char* how);
// Plays segments 1 to `last` (the capture tool stops early).
void timeline_run_until(int last);
// Esc is the latest key event (window close counts as Esc).
bool esc_pressed();
// Reads frame_counter once, then waits until it holds another value.
void wait_next_refresh();
// The instrument (from 0) of the music's first channel's last started note, or -1.
int first_channel_instrument();
// One frame of the flare effect over `picture` with size counter `size`.
void flare_pass(uint32_t* picture, int32_t& size);
// The credits part of a frame of segment 6.
void credits_step();
// Its counting alone: false, and nothing changed, once the credits have run their cycles.
bool credits_advance();
// Next value of the position generator: state = state x 1103515245 + 12345, (state >> 16) & 0x7FFF.
uint32_t timeline_random();
// Fills flare_x[i], flare_y[i] for i = 0..34, x before y: r mod x_bound, r mod y_bound.
void timeline_draw_positions(uint32_t x_bound, uint32_t y_bound);
