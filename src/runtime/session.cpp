// The headless show for the capture tool and the benchmarks.
#include "runtime/session.h"

#include "kernel/krnl.h"
#include "platform/music.h"
#include "runtime/runtime.h"
#include "runtime/timeline.h"

#include <cstdio>

namespace {

SessionOptions session_options;
SessionHooks session_hooks;
bool session_capturing = false;
int session_last_started = 0;

void session_frame(void*)
{
    if (timeline.segment != session_last_started) {
        session_last_started = timeline.segment;
        if (session_hooks.segment_start)
            session_hooks.segment_start(timeline.segment, session_hooks.user);
    }
    if (session_hooks.any_frame)
        session_hooks.any_frame(session_hooks.user);
    session_capturing = timeline.segment >= session_options.first_segment &&
                        timeline.segment <= session_options.last_segment;
    if (session_capturing && session_hooks.frame)
        session_hooks.frame(timeline.segment, timeline.segment_frame, session_hooks.user);
}

int session_unseen(void*) { return session_hooks.unseen(session_hooks.user); }

// Called in the wait after each frame: the samples of that frame's refresh.
void session_audio(const int16_t* samples, size_t frames, int channels, void*)
{
    if (session_capturing && session_hooks.audio)
        session_hooks.audio(samples, frames, channels, session_hooks.user);
}

}  // namespace

int session_play(const SessionOptions& options, const SessionHooks& hooks)
{
    session_options = options;
    session_hooks = hooks;
    runtime_create_frames();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    music_start_up(1);
    runtime_open_archive();
    // The mode the menu would choose for this depth, without krnl.cfg or the menu.
    krnl_init_mode(runtime.kernel, 320, 200, options.depth);
    music_set_pcm_sink(session_audio, nullptr);
    // The music is mixed beside the pictures, with the same samples and instrument answers.
    music_set_render_ahead(1);
    runtime_load_resources();
    timeline_observer.frame = session_frame;
    timeline_observer.unseen = hooks.unseen ? session_unseen : nullptr;
    runtime_start_music();
    timeline_run_until(options.last_segment);
    session_capturing = false;
    music_set_pcm_sink(nullptr, nullptr);
    runtime_normal_end();
    return RUNTIME_EXIT_NORMAL;
}
