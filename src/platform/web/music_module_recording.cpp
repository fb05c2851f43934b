// The module player in a browser. libxmp does not run here: the build renders the show's
// music on the headless platform (the samples heard under the show, in lockstep with its
// virtual clock) together with the instrument marks of channel 1, and the page fetches both.
// No module file is read: the module's recording is there when the page has fetched it;
// playing it waits for the visitor's click (browsers allow sound only after a gesture) and
// starts the recording; the instrument query reads the marks. The deterministic page plays
// nothing and reads the marks alone.
#include "platform/music_internal.h"
#include "platform/web/web_page.h"

// The page holds one recording, the show's module: nothing to keep of it here.
struct MusicModule {};

namespace {

MusicModule* recording_find(const char* name)
{
    if (!web_music_ready()) {
        music_fail(MUSIC_ERR_MODULE_LOAD,
                   std::string("the recording of ") + name + " cannot be played");
        return nullptr;
    }
    return new MusicModule;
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

const MusicModuleOps music_module_recording = {
    "recording",    nullptr,        recording_find,         recording_unload,
    recording_play, recording_stop, recording_instrument_at};
const MusicModuleOps music_module_marks = {
    "marks",    nullptr,    recording_find,         recording_unload,
    marks_play, marks_stop, recording_instrument_at};
