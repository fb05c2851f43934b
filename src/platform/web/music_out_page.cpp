// The page's sound output: Web Audio, which plays the recording on its own clock; the sample
// heard is that clock's position (music_module_recording.cpp starts it).
#include "platform/music_internal.h"
#include "platform/web/web_page.h"

namespace {

void page_choices(MusicState&, std::vector<MusicOutputChoice>& list)
{
    list.push_back({"Web Audio", &music_out_page, ""});
}

bool page_can_open(MusicState&) { return true; }
bool page_open(MusicState&) { return true; }
void page_close(MusicState&) {}

uint64_t page_heard(MusicState& s) { return static_cast<uint64_t>(web_music_heard(s.rate)); }

}  // namespace

const MusicOutputOps music_out_page = {"page",     page_choices, page_can_open, page_open,
                                       page_close, page_heard,   nullptr};
