// The console in a browser: the page shows the program's output, and there is no console
// key to read (no mode menu or sound set-up on the web).
#include "platform/console.h"
#include "platform/platform.h"

namespace {

int page_read_key() { return CONSOLE_NO_KEY; }

}  // namespace

const ConsoleOps console_page = {"page", page_read_key};
