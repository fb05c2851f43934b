#pragma once

// True when RETRACE_PLATFORM=headless: no window, no audio device, a virtual clock.
bool platform_is_headless();
