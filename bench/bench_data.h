// The data the benchmarks run on: the data builder's output in a fresh temporary folder of
// this process (mkdtemp), removed when the process ends.
#pragma once

#include <string>

// A folder holding the show's scenes, their textures and "color.dat"; with whole_show, the
// pictures, the archive and the music as well. Built once (the rest added on the first
// whole_show call); the builder's lines go to standard error, so that standard output stays
// the benchmark library's. Empty when the folder or its files cannot be made.
const std::string& bench_data_dir(bool whole_show = false);

// Makes the data folder (empty) and a watcher process that removes it once this process has
// ended, however it ends (a signal, SIGKILL included). Called by main before any thread runs.
void bench_data_prepare();
// True when a benchmark asked for the data and it could not be made.
bool bench_data_failed();
