// The timeline: the frame loop, the eleven segments in table order, the flare pass, the
// credits and the position draws.
#include "runtime/timeline.h"

#include "effects/flare.h"
#include "effects/picture.h"
#include "effects/scene_glue.h"
#include "effects/tunnel.h"
#include "kernel/krnl.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "scene3d/lib.h"
#include "scene3d/scene_update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<uint32_t> frame_counter{0};
Timeline timeline;
TimelineObserver timeline_observer;

namespace {

// The timeline's frame copies and clears: the picture, the first 320 x 200 words of a frame.
constexpr size_t TIMELINE_COPY_BYTES = RUNTIME_PICTURE_WORDS * sizeof(uint32_t);
constexpr size_t TIMELINE_RED_ROWS_BYTES = 204800;  // rows 0 to 159 of a true-colour frame
constexpr size_t TIMELINE_STRIP_BYTES = 115200;     // one half of a credit picture, 60 columns in
constexpr int TIMELINE_HALF_BYTES = 128000;         // 100 rows of a true-colour frame
constexpr int TIMELINE_STRIP_START = 240;           // column 60
constexpr int TIMELINE_CREDIT_HALF_FRAMES = 150;
constexpr int TIMELINE_CREDIT_HIDDEN_FRAMES = 50;
constexpr int TIMELINE_CREDIT_CYCLES = 4;

bool timeline_trace()
{
    static const bool on = [] {
        const char* v = std::getenv("RETRACE_TRACE");
        if (v && *v && std::strcmp(v, "1") != 0 && std::strcmp(v, "0") != 0)
            platform_warn_env("RETRACE_TRACE", v, "1 or 0");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

// Every presentation of the timeline goes through here.
void timeline_present(const uint32_t* frame)
{
    krnl_present(runtime.kernel, frame, KRNL_FRAME_WORDS);
    timeline.shown = frame;
}

void copy_frame(uint32_t* to, const uint32_t* from, size_t bytes) { krnl_copy(to, from, bytes); }

void clear_frames()
{
    std::memset(runtime.present_frame, 0, TIMELINE_COPY_BYTES);
    std::memset(runtime.work_frame, 0, TIMELINE_COPY_BYTES);
}

// The counter restored before segments 4 and 7: saved_count truncated toward zero.
void restore_saved_count() { frame_counter.store(static_cast<uint32_t>(timeline.saved_count)); }

// The segment of the next frame seen (-1: not known), when this frame's picture is never seen
// and it is not the last of its segment (see TimelineObserver::unseen); else 0. The counter
// does not move while such a frame is drawn, so the loop's test after it is known here.
int frame_unseen()
{
    if (!timeline_observer.unseen)
        return 0;
    const int next_seen = timeline_observer.unseen(timeline_observer.user);
    if (next_seen == 0)
        return 0;
    const float t = static_cast<float>(frame_counter.load()) * 0.25f;
    return t < timeline.segment_limit ? next_seen : 0;  // not the segment's last frame
}

// Segments 4 and 7 draw over the scene's image; segment 7 starts on 4's last. Nothing after
// segment 7 reads that image: segment 8 loads its own scene and clears the image each frame.
constexpr int TIMELINE_LAST_DRAWN_OVER = 7;

// What a 3D frame that is not drawn still does: the scene's update at render_time (it keeps
// state from frame to frame: the positions parents moved, the last accepted time).
void update_scene_unseen()
{
    timeline.frame_render_time = timeline.render_time;
    if (!runtime.render_image)
        return;
    lib_set_frame(timeline.render_time);
    scene_update();
}

// A frame of segments 4 and 7 not seen: the scene is drawn over the image as the frame draws
// it (the next frame draws over this one), only not expanded or presented; the next expansion
// takes the image alone, as it writes the low halves of every word it covers.
void render_scene_unseen()
{
    timeline.frame_render_time = timeline.render_time;
    if (runtime.render_image)
        scene_render(timeline.render_time);
}

// One 3D frame: render the current scene at render_time into the indexed image and expand it
// into work_frame. Without a loaded scene the image stays as it is (nothing drawn).
void render_scene_frame(bool clear_first)
{
    timeline.frame_render_time = timeline.render_time;
    uint8_t* image = runtime.render_image;
    if (!image)
        return;
    if (clear_first)
        krnl_clear(runtime.kernel, image, KRNL_FRAME_BYTES);
    scene_render(timeline.render_time);
    krnl_expand_indexed(runtime.kernel, image, KRNL_FRAME_BYTES, runtime.work_frame,
                        KRNL_FRAME_WORDS, runtime.colour_table);
}

// A frame of segments 4 and 7: the scene drawn over the last frame's image. Not seen, it is still
// drawn while a later frame of these segments draws over it; past them only the update runs.
void drawn_over_frame()
{
    if (const int next_seen = frame_unseen(); next_seen > TIMELINE_LAST_DRAWN_OVER)
        return update_scene_unseen();
    else if (next_seen != 0)
        return render_scene_unseen();
    render_scene_frame(false);
    timeline_present(runtime.work_frame);
}

// Tunnel step of segments 3 and 6: instrument 20 runs it backward.
void tunnel_step()
{
    if (first_channel_instrument() == TIMELINE_PUSH_INSTRUMENT)
        tunnel_backward();
    else
        tunnel_forward();
}

// The same step not drawn: the phase advances as tunnel_forward and tunnel_backward advance it
// after their pass, both ways alike (the instrument is still asked, as the drawn step asks it).
void tunnel_step_unseen()
{
    (void)first_channel_instrument();
    tunnel_accumulator += TUNNEL_STEP;
    tunnel_phase = static_cast<uint8_t>(static_cast<int64_t>(tunnel_accumulator));
}

// ---- The segments, in table order: what runs before the first frame, and each frame ----

// 1: flares over "pic1.raw"; the counter counts from the start of the timer callbacks.
void seg1_before()
{
    timeline.segment_limit = 260.0f;
    load_picture("pic1.raw", runtime.work_frame, RUNTIME_PICTURE_WORDS);
    timeline.flare_size = 200;
    timeline_draw_positions(320, 200);
}
void seg1_frame() { flare_pass(runtime.work_frame, timeline.flare_size); }

// 2: the 3D scene "cave.3ds".
void seg2_before()
{
    timeline.segment_limit = 90.0f;
    frame_counter.store(0);
    clear_frames();
    timeline.render_time = 0.0f;
    timeline_draw_positions(160, 100);  // no pass uses these
}
void seg2_frame()
{
    if (frame_unseen())
        return update_scene_unseen();
    render_scene_frame(true);
    copy_frame(runtime.present_frame, runtime.work_frame, TIMELINE_COPY_BYTES);
    timeline_present(runtime.present_frame);
}

// 3: the tunnel under "sieni.raw".
void seg3_before()
{
    timeline.saved_count = static_cast<float>(frame_counter.load());
    timeline.segment_limit = 90.0f;
    frame_counter.store(0);
    timeline_draw_positions(320, 200);
    load_picture("sieni.raw", runtime.work_frame, RUNTIME_PICTURE_WORDS);
}
void seg3_frame()
{
    if (frame_unseen())
        return tunnel_step_unseen();
    tunnel_step();
    overlay_bytes(runtime.work_frame, tunnel_frame, 0, 0, 320, 200);
    timeline_present(tunnel_frame);
}

// 4: "cave.3ds" continued from where segment 2 left it.
void seg4_before()
{
    restore_saved_count();
    timeline.segment_limit = 450.0f;
    clear_frames();
    timeline.render_time = 0.0f;
}
void seg4_frame() { drawn_over_frame(); }

// 5: flares over "ilva2.raw", the size going on from segment 1.
void seg5_before()
{
    timeline.segment_limit = 240.0f;
    frame_counter.store(0);
    load_picture("ilva2.raw", runtime.work_frame, RUNTIME_PICTURE_WORDS);
}
void seg5_frame() { flare_pass(runtime.work_frame, timeline.flare_size); }

// 6: the tunnel with the credits.
void seg6_before()
{
    timeline.segment_limit = 520.0f;
    frame_counter.store(0);
    // Kept until the process ends, like the rest of the show's frames.
    timeline.credit_strip =
        static_cast<uint32_t*>(std::calloc(TIMELINE_STRIP_WORDS, sizeof(uint32_t)));
    timeline.credit_pictures[0] =
        static_cast<uint32_t*>(std::calloc(TIMELINE_CREDIT_WORDS, sizeof(uint32_t)));
    timeline.credit_pictures[1] =
        static_cast<uint32_t*>(std::calloc(TIMELINE_CREDIT_WORDS, sizeof(uint32_t)));
    if (!timeline.credit_strip || !timeline.credit_pictures[0] || !timeline.credit_pictures[1])
        runtime_out_of_memory();
    timeline.credit_frame = 0;
    timeline.credit_half = 0;
    timeline.credit_picture = 0;
    timeline.credit_cycles = 0;
    load_picture("cred1.raw", timeline.credit_pictures[0], RUNTIME_PICTURE_WORDS);
    load_picture("cred2.raw", timeline.credit_pictures[1], RUNTIME_PICTURE_WORDS);
}
void seg6_frame()
{
    timeline.credit_frame += 1;
    if (frame_unseen()) {
        tunnel_step_unseen();
        credits_advance();
        return;
    }
    tunnel_step();
    credits_step();
    timeline_present(tunnel_frame);
}

// 7: "cave.3ds" again, pushed ahead by the music.
void seg7_before()
{
    restore_saved_count();
    timeline.segment_limit = 650.0f;
    clear_frames();
    timeline.render_time = 0.0f;
}
void seg7_frame()
{
    // The push lasts one frame: render_time is taken from segment_time again afterwards.
    if (first_channel_instrument() == TIMELINE_PUSH_INSTRUMENT)
        timeline.render_time += 10.0f;
    drawn_over_frame();
}

// 8: the 3D scene "pallot.3ds", once through its animation.
void seg8_before()
{
    timeline.segment_limit = 200.0f;
    frame_counter.store(0);
    timeline.render_time = 0.0f;
    load_picture("pic1.raw", runtime.present_frame, RUNTIME_PICTURE_WORDS);
    // The red of rows 0 to 159 stays under the scene in segments 8 to 11.
    copy_frame(runtime.work_frame, runtime.present_frame, TIMELINE_RED_ROWS_BYTES);
    krnl_present(runtime.kernel, runtime.present_frame,
                 KRNL_FRAME_WORDS);  // on screen while the scene loads
    // The limit becomes the scene's frame span; it stays 200 when the load fails. A failed
    // load leaves the previous scene in the renderer (its image included).
    float span = 0.0f;
    if (scene_load("pallot.3ds", runtime.render_image, span) == 0)
        timeline.segment_limit = span;
}
void seg8_frame() { seg2_frame(); }

// 9: "pallot.3ds" under "ilva.raw".
void seg9_before()
{
    timeline.segment_limit = 100.0f;
    frame_counter.store(0);
    timeline.render_time = 0.0f;
    load_picture("ilva.raw", runtime.overlay_frame, RUNTIME_PICTURE_WORDS);
}
void seg9_frame()
{
    if (frame_unseen())
        return update_scene_unseen();
    render_scene_frame(true);
    copy_frame(runtime.present_frame, runtime.work_frame, TIMELINE_COPY_BYTES);
    overlay_bytes(runtime.overlay_frame, runtime.present_frame, 0, 0, 320, 200);
    timeline_present(runtime.present_frame);
}

// 10: "pallot.3ds" under "kalv.raw"; the counter and render_time go on.
void seg10_before()
{
    timeline.segment_limit = 150.0f;
    load_picture("kalv.raw", runtime.overlay_frame, RUNTIME_PICTURE_WORDS);
}
void seg10_frame() { seg9_frame(); }

// 11: one closing flare frame; the counter and the limit of segment 10 still hold, and the
// size counter is what the credits left in credit_half.
void seg11_before() {}
void seg11_frame() { flare_pass(runtime.work_frame, timeline.credit_half); }

struct Segment {
    void (*before)();
    void (*frame)();
    bool renders_3d;  // keeps segment_time as render_time for its next frame
};

const Segment TIMELINE_TABLE[TIMELINE_SEGMENTS] = {
    {seg1_before, seg1_frame, false},    // flares over pic1.raw
    {seg2_before, seg2_frame, true},     // 3D scene cave.3ds
    {seg3_before, seg3_frame, false},    // tunnel under sieni.raw
    {seg4_before, seg4_frame, true},     // cave.3ds continued
    {seg5_before, seg5_frame, false},    // flares over ilva2.raw
    {seg6_before, seg6_frame, false},    // tunnel with credits
    {seg7_before, seg7_frame, true},     // cave.3ds with music pushes
    {seg8_before, seg8_frame, true},     // 3D scene pallot.3ds
    {seg9_before, seg9_frame, true},     // pallot.3ds under ilva.raw
    {seg10_before, seg10_frame, true},   // pallot.3ds under kalv.raw
    {seg11_before, seg11_frame, false},  // closing flare frame
};

void run_segment(int number)
{
    const Segment& seg = TIMELINE_TABLE[number - 1];
    timeline.segment = number;
    timeline.segment_frame = 0;
    seg.before();
    uint32_t frames = 0, first = 0, last = 0;
    float t;
    do {
        if (esc_pressed())
            exit_on_user_abort();
        seg.frame();
        const uint32_t counter = frame_counter.load();
        t = static_cast<float>(counter) * 0.25f;
        timeline.segment_time = t;
        if (seg.renders_3d)
            timeline.render_time = t;
        if (frames == 0)
            first = counter;
        last = counter;
        ++frames;
        if (timeline_observer.frame)
            timeline_observer.frame(timeline_observer.user);
        wait_next_refresh();
        ++timeline.segment_frame;
    } while (t < timeline.segment_limit);
    if (timeline_trace())
        std::fprintf(stderr, "retrace: segment %d: %u frames, counter %u..%u\n", number, frames,
                     first, last);
    if (timeline_observer.segment_done)
        timeline_observer.segment_done(number, frames, first, last, timeline_observer.user);
}

}  // namespace

void frame_tick()
{
    frame_counter.fetch_add(1);
    frame_counter.notify_all();
}

void timeline_trace_ticks(const char* how)
{
    if (timeline_trace())
        std::fprintf(stderr, "retrace: %s after %llu timer ticks\n", how,
                     static_cast<unsigned long long>(music_timer_ticks()));
}

void run_timeline() { timeline_run_until(TIMELINE_SEGMENTS); }

void timeline_run_until(int last)
{
    timeline_trace();  // a value that is not used is reported before the show starts
    for (int s = 1; s <= last && s <= TIMELINE_SEGMENTS; ++s)
        run_segment(s);
}

bool esc_pressed() { return input_latest_key() == INPUT_SCAN_ESC; }

void wait_next_refresh()
{
    const uint32_t seen = frame_counter.load();
    clock_wait_change(frame_counter, seen);
}

int first_channel_instrument()
{
    if (timeline_observer.instrument)
        return timeline_observer.instrument(timeline_observer.user);
    return music_get_channel_instrument(runtime.play_handle, 0);
}

void flare_pass(uint32_t* picture, int32_t& size)
{
    if (frame_unseen()) {
        if (first_channel_instrument() == TIMELINE_FLARE_INSTRUMENT)
            size += 50;
        else
            size = 200;
        return;
    }
    copy_frame(runtime.present_frame, picture, TIMELINE_COPY_BYTES);
    if (first_channel_instrument() == TIMELINE_FLARE_INSTRUMENT) {
        size += 50;
        for (int i = 0; i < TIMELINE_FLARES; ++i)
            flare_draw(timeline.flare_x[i], timeline.flare_y[i], static_cast<float>(size), 320, 200,
                       runtime.present_frame);
    } else {
        size = 200;
    }
    timeline_present(runtime.present_frame);
}

bool credits_advance()
{
    Timeline& t = timeline;
    if (t.credit_cycles == TIMELINE_CREDIT_CYCLES)
        return false;
    if (t.credit_frame == TIMELINE_CREDIT_HALF_FRAMES) {
        t.credit_frame = 0;
        t.credit_half += 1;
    }
    if (t.credit_half == 2) {
        t.credit_half = 0;
        t.credit_picture += 1;
        t.credit_cycles += 1;
    }
    if (t.credit_picture == 2)
        t.credit_picture = 0;
    return true;
}

void credits_step()
{
    if (!credits_advance())
        return;
    const Timeline& t = timeline;
    const auto* picture = reinterpret_cast<const uint8_t*>(t.credit_pictures[t.credit_picture]);
    std::memcpy(t.credit_strip,
                picture + t.credit_half * TIMELINE_HALF_BYTES + TIMELINE_STRIP_START,
                TIMELINE_STRIP_BYTES);
    if (t.credit_frame > TIMELINE_CREDIT_HIDDEN_FRAMES)
        overlay_bytes(t.credit_strip, tunnel_frame, 100, 240, 320, 80);
}

uint32_t timeline_random()
{
    timeline.random_state = timeline.random_state * 1103515245u + 12345u;
    return (timeline.random_state >> 16) & 0x7FFFu;
}

void timeline_draw_positions(uint32_t x_bound, uint32_t y_bound)
{
    for (int i = 0; i < TIMELINE_FLARES; ++i) {
        timeline.flare_x[i] = static_cast<float>(timeline_random() % x_bound);
        timeline.flare_y[i] = static_cast<float>(timeline_random() % y_bound);
    }
}
