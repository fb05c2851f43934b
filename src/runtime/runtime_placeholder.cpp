#include "platform/platform_env.h"

// Keeps the core library non-empty until its first area lands.
bool runtime_platform_headless() { return platform_is_headless(); }
