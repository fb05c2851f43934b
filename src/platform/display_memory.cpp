// The headless display: the virtual card is kept in memory and shown nowhere; tests and the
// capture tool read it back with display_screen.
#include "platform/platform.h"

namespace {

bool memory_open(std::string&) { return true; }
void memory_set_mode(uint32_t, uint32_t) {}
void memory_present() {}
void memory_close() {}

}  // namespace

const DisplayOps display_memory = {"memory", memory_open, memory_set_mode, memory_present,
                                   memory_close};
