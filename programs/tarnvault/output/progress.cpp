/*
 * Runs a long call on a worker thread while the calling thread redraws one terminal line about ten
 * times a second. Each tick asks the file system how much of the file it holds and draws either a
 * bar from that count or a spinner. The worker hands back its status through variables shared
 * under a mutex, and the line is cleared before the result is returned.
 */
#include "progress.h"
#include "system/made_file_guard.h"
#include "system/paths.h"
#include "system/streams.h"
#include "text/text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tv::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto FrameInterval = std::chrono::milliseconds(100);

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Clock2(double seconds) {
    // Rounds to the nearest second before splitting, so 3599.6 becomes 3600 and shows as 1:00:00,
    // not 59:60.
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

void Draw(const std::string& frame) {
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer earlier frame left to the right.
    Write(Stream::Err, "\r" + frame + "\x1b[K");
}

} // namespace

std::string Rate(uint64_t bytes, double seconds) {
    if (seconds <= 0) {
        return "- MiB/s";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB/s", double(bytes) / seconds / (1024.0 * 1024.0));
    return text;
}

std::string ProgressFrame(uint64_t done, uint64_t total, double seconds, int columns) {
    // The clamp keeps the percentage at 100 or below and total - done from wrapping.
    if (done > total) {
        done = total;
    }
    const unsigned percent = total == 0 ? 100 : unsigned(done * 100 / total);
    char head[16];
    std::snprintf(head, sizeof head, "%3u%% ", percent);
    std::string tail = " " + Rate(done, seconds);
    if (done > 0 && done < total && seconds > 0) {
        // Assumes the average speed so far holds: 25 of 100 bytes in 10 seconds leaves 75 * 10 /
        // 25, so "0:30 left".
        tail += "  " + Clock2(double(total - done) * seconds / double(done)) + " left";
    } else if (done >= total) {
        tail += "  0:00 left";
    } else {
        tail += "  -:-- left";
    }
    // One column stays free, five go to the percentage and two to the brackets. With 80 columns
    // and a 23-character tail the bar gets 49; below 10 it is left out.
    int width = columns - 1 - int(sizeof "100% " - 1) - 2 - int(tail.size());
    if (width > 50) {
        width = 50;
    }
    std::string bar;
    if (width >= 10) {
        const int filled = total == 0 ? width : int(uint64_t(width) * done / total);
        bar =
            "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
    }
    return head + bar + tail;
}

std::string SpinnerFrame(unsigned tick, double seconds) {
    static const char spinner[] = "|/-\\";
    char text[48];
    std::snprintf(text, sizeof text, "%c creating, %.1f s", spinner[tick % 4], seconds);
    return text;
}

Progress RunWithProgress(const std::u16string& file, uint64_t fileBytes, bool show,
                         const std::function<uint32_t()>& work) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    uint32_t status = 0;
    const auto start = Clock::now();
    std::thread worker([&] {
        const uint32_t s = work();
        // Status and flag change under one lock, so the drawing loop cannot see done without its
        // status.
        std::lock_guard<std::mutex> lock(mutex);
        status = s;
        done = true;
        finished.notify_one();
    });

    if (show) {
        Draw(ProgressFrame(0, fileBytes, 0, TerminalColumns()));
    }
    // The file system's count is useful only while it grows with the writing:
    // one that holds the whole length as soon as the file is set to its size
    // (no sparse files) tells nothing, and the spinner shows instead.
    bool spinner = false;
    bool seen = false;
    unsigned tick = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, FrameInterval, [&] { return done; })) {
        // Runs on each tick, drawn or not, so it has to stay ahead of the test of show.
        WatchMadeFile();
        if (!show) {
            continue;
        }
        // Released while drawing, so a slow terminal does not hold up the worker's finish; the
        // wait needs it held again.
        lock.unlock();
        const double seconds = Since(start);
        const std::optional<uint64_t> stored = StoredBytes(file);
        if (!stored) {
            // A count that disappears after it was once seen switches to the spinner for good; one
            // not yet seen only costs this frame its bar.
            spinner = spinner || seen;
        } else if (!seen) {
            seen = true;
            // The first count decides: a file already at full length would show 100% from the
            // start.
            spinner = *stored >= fileBytes;
        }
        Draw(spinner || !stored ? SpinnerFrame(tick++, seconds)
                                : ProgressFrame(*stored, fileBytes, seconds, TerminalColumns()));
        lock.lock();
    }
    lock.unlock();
    // The worker uses this function's locals by reference, so it must end before they do; after
    // the join, status can be read without the lock.
    worker.join();
    const double seconds = Since(start);
    if (show) {
        if (status == 0 && !spinner) {
            Draw(ProgressFrame(fileBytes, fileBytes, seconds, TerminalColumns()));
        }
        Write(Stream::Err, "\r\x1b[K");
    }
    return {status, seconds};
}

} // namespace tv::cli
