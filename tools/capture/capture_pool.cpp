// The pool: the adding thread hands out frames in order; a worker encodes one into memory, and
// whichever worker finds the next frame in order encoded writes it (and those after it that are
// ready) to its file.
#include "capture_pool.h"

#include "capture_out.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct PngJob {
    uint64_t index = 0;
    std::string path;
    std::vector<uint8_t> rgb;
    uint32_t width = 0, height = 0;
};

struct Encoded {
    std::string path;
    std::vector<uint8_t> png;
    bool encoded = false;
};

}  // namespace

struct PngPool {
    std::mutex lock;
    std::condition_variable work;  // a job was queued, or the pool is closing
    std::condition_variable room;  // a frame was written (or dropped after a failure)
    std::deque<PngJob> queue;
    std::map<uint64_t, Encoded> ready;  // encoded, waiting for the frames before them
    uint64_t added = 0;
    uint64_t written = 0;  // frames 0 .. written - 1 are on disk (or dropped after a failure)
    bool writing = false;  // a worker is writing files; the others leave it to that one
    bool closing = false;
    int error_number = 0;  // the first failure; once set, nothing more is written
    bool failed = false;
    size_t in_flight = 1;
    std::vector<std::thread> threads;
};

namespace {

// Writes the frames that are next in order, one worker at a time, the files outside the lock.
void write_ready(PngPool& pool, std::unique_lock<std::mutex>& held)
{
    if (pool.writing)
        return;
    pool.writing = true;
    for (auto it = pool.ready.find(pool.written); it != pool.ready.end();
         it = pool.ready.find(pool.written)) {
        Encoded e = std::move(it->second);
        pool.ready.erase(it);
        if (!pool.failed) {
            int error_number = ENOMEM;
            held.unlock();
            const bool ok =
                e.encoded && capture_write_file(e.path, e.png.data(), e.png.size(), &error_number);
            held.lock();
            if (!ok && !pool.failed) {
                pool.failed = true;
                pool.error_number = error_number;
            }
        }
        ++pool.written;
        pool.room.notify_all();
    }
    pool.writing = false;
}

void worker(PngPool& pool)
{
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.work.wait(held, [&] { return !pool.queue.empty() || pool.closing; });
        if (pool.queue.empty())
            return;
        PngJob job = std::move(pool.queue.front());
        pool.queue.pop_front();
        Encoded e;
        e.path = std::move(job.path);
        if (!pool.failed) {
            held.unlock();
            e.encoded = capture_encode_png(job.rgb.data(), job.width, job.height, e.png);
            std::vector<uint8_t>().swap(job.rgb);
            held.lock();
        }
        pool.ready.emplace(job.index, std::move(e));
        write_ready(pool, held);
    }
}

}  // namespace

PngPool* png_pool_start(int workers, size_t in_flight)
{
    auto* pool = new PngPool;
    workers = std::max(workers, 1);
    pool->in_flight = std::max(in_flight, size_t(workers));
    for (int i = 0; i < workers; ++i)
        pool->threads.emplace_back(worker, std::ref(*pool));
    return pool;
}

bool png_pool_add(PngPool* pool, std::string path, std::vector<uint8_t> rgb, uint32_t width,
                  uint32_t height)
{
    std::unique_lock<std::mutex> held(pool->lock);
    pool->room.wait(held,
                    [&] { return pool->added - pool->written < pool->in_flight || pool->failed; });
    if (pool->failed)
        return false;
    pool->queue.push_back(PngJob{pool->added++, std::move(path), std::move(rgb), width, height});
    pool->work.notify_one();
    return true;
}

namespace {

bool close_pool(PngPool* pool, bool drop, int* error_number)
{
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->closing = true;
        if (drop && !pool->failed) {
            pool->failed = true;  // the workers skip what is left
            pool->error_number = 0;
        }
    }
    pool->work.notify_all();
    for (std::thread& t : pool->threads)
        t.join();
    const bool ok = !pool->failed;
    if (!ok && error_number)
        *error_number = pool->error_number;
    delete pool;
    return ok;
}

}  // namespace

bool png_pool_finish(PngPool* pool, int* error_number)
{
    return close_pool(pool, false, error_number);
}

void png_pool_stop(PngPool* pool) { close_pool(pool, true, nullptr); }

int png_pool_default_workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? int(cores) - 1 : 1;
}
