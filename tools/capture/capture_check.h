// The capture's look at the data set before it runs the show: what is missing or cannot be
// used, and what the progress bar needs to know in advance.
#pragma once

#include <string>
#include <vector>

struct CaptureData {
    // One line per missing or unusable member of the data set, e.g. "cave.3ds: corrupted
    // file" or "pic1.raw: not in ilvano.dat"; empty when the set is complete.
    std::vector<std::string> problems;
    // Segment 8's limit as the show will set it: the frame span of "pallot.3ds", or 200 when
    // that scene cannot be loaded.
    float pallot_limit = 200.0f;
};

// Looks at the data set in the current directory. Leaves the archive closed and the scene
// library without an active scene, as the show expects to find them.
CaptureData capture_check_data();
