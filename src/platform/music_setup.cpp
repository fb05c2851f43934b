// The sound set-up screen: a text screen in the terminal to choose the output device (or
// "No sound"), the mixing rate and mono or stereo. Enter accepts, Esc leaves without a choice.
#include "platform/console.h"
#include "platform/music_internal.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int SETUP_RATES[] = {22050, 44100, 48000};
constexpr int SETUP_RATE_COUNT = sizeof SETUP_RATES / sizeof SETUP_RATES[0];

// The platform's sound output with its devices, then "No sound".
std::vector<MusicOutputChoice> setup_outputs(MusicState& s)
{
    std::vector<MusicOutputChoice> list;
    platform().music->choices(s, list);
    list.push_back({"No sound", platform().no_sound, ""});
    return list;
}

void setup_draw(const std::vector<MusicOutputChoice>& outputs, size_t output, int rate,
                int channels)
{
    if (::isatty(STDOUT_FILENO))
        std::fputs("\033[H\033[2J", stdout);
    std::printf("\n  Sound set-up\n"
                "  ------------\n\n"
                "  [O] Output device : %s\n"
                "  [R] Mixing rate   : %d Hz\n"
                "  [M] Output mode   : %s\n\n"
                "  O, R, M change a setting; Enter accepts; Esc leaves.\n",
                outputs[output].label.c_str(), rate, channels == 1 ? "mono" : "stereo");
    std::fflush(stdout);
}

}  // namespace

int music_setup_screen()
{
    MusicState& s = music_state();
    if (!s.started) {
        music_fail(MUSIC_ERR_NOT_STARTED, "");
        return 0;
    }
    const std::vector<MusicOutputChoice> outputs = setup_outputs(s);
    // Start from the current choice: the default device when one opens, else "No sound".
    size_t output = 0;
    if (!outputs[0].output->can_open(s))
        output = outputs.size() - 1;
    int rate_index = 1;
    for (int i = 0; i < SETUP_RATE_COUNT; ++i)
        if (SETUP_RATES[i] == s.rate)
            rate_index = i;
    int channels = s.channels;

    for (;;) {
        setup_draw(outputs, output, SETUP_RATES[rate_index], channels);
        const int key = console_read_key();
        if (key == CONSOLE_KEY_ESC || key == CONSOLE_NO_KEY)
            return 0;  // left without a choice: no error
        switch (key) {
        case '\r':
        case '\n': {
            const MusicOutputChoice& c = outputs[output];
            s.output = c.output;
            s.device_name = c.device;
            s.rate = SETUP_RATES[rate_index];
            s.channels = channels;
            return 1;
        }
        case 'o':
        case 'O':
            output = (output + 1) % outputs.size();
            break;
        case 'r':
        case 'R':
            rate_index = (rate_index + 1) % SETUP_RATE_COUNT;
            break;
        case 'm':
        case 'M':
            channels = channels == 1 ? 2 : 1;
            break;
        default:
            break;
        }
    }
}
