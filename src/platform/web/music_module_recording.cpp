// The module player in a browser. libxmp does not run here: the build renders the show's
// music on the headless platform (the samples heard under the show, in lockstep with its
// virtual clock) together with the instrument marks of channel 1, and the page fetches both.
// A module "loads" when the page has them; playing it waits for the visitor's click (browsers
// allow sound only after a gesture) and starts the recording; the instrument query reads the
// marks. The deterministic page plays nothing and reads the marks alone.
#include "platform/music_internal.h"
#include "platform/web/web_page.h"

struct MusicModule {
    std::string file_name;
};

namespace {

MusicModule* recording_load(const char* file_name)
{
    if (!web_music_ready()) {
        music_fail(MUSIC_ERR_FILE_OPEN,
                   std::string("the recording of ") + file_name + " cannot be played");
        return nullptr;
    }
    return new MusicModule{file_name};
}

void recording_unload(MusicModule* module) { delete module; }

// The recording holds the whole show as it loops under it: nothing to loop here.
bool recording_play(MusicState&, MusicModule*, bool)
{
    web_music_begin();
    return true;
}

bool marks_play(MusicState&, MusicModule*, bool) { return true; }

void recording_stop(MusicState&) { web_music_end(); }
void marks_stop(MusicState&) {}

// Only the first channel's marks are recorded: the show asks for no other.
int recording_instrument_at(MusicState&, uint64_t position, int channel)
{
    return channel == 0 ? web_music_instrument_at(static_cast<double>(position)) : -1;
}

}  // namespace

const MusicModuleOps music_module_recording = {"recording",      recording_load,
                                               recording_unload, recording_play,
                                               recording_stop,   recording_instrument_at};
const MusicModuleOps music_module_marks = {"marks",    recording_load, recording_unload,
                                           marks_play, marks_stop,     recording_instrument_at};
