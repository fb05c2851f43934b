// PNG frames encoded on every core and written in frame order, with a bounded number of
// frames in memory at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PngPool;

// Starts `workers` encoding threads (at least 1); at most `in_flight` frames (at least
// `workers`) are held between png_pool_add and their file being written.
PngPool* png_pool_start(int workers, size_t in_flight);

// Queues an RGB picture to be written as PNG to path; blocks while the pool is full. Files are
// written in the order they were added: when one fails, none after it is written. False once a
// write has failed.
bool png_pool_add(PngPool* pool, std::string path, std::vector<uint8_t> rgb, uint32_t width,
                  uint32_t height);

// Waits for every queued frame, stops the threads and frees the pool. True when every file was
// written; otherwise *error_number holds the system's reason for the first failure (ENOMEM
// when a frame could not be encoded).
bool png_pool_finish(PngPool* pool, int* error_number);

// Drops the frames not yet written, waits for the files being written, stops the threads and
// frees the pool.
void png_pool_stop(PngPool* pool);

// The workers for this machine: one per core, less one for the show itself.
int png_pool_default_workers();
