// Memory over many mount and dismount pairs: the shipped shared library,
// loaded as an application loads it, against the Linux stand-in serving no
// disk. Heap in use and the resident sets of this process and of the stand-in
// are read after a warm-up and again at the end; the run fails when the
// library's heap grows with the number of pairs. Each pair costs two key
// derivations (the library's and the stand-in's), a few milliseconds.
//
// TARNVAULT_BENCH_LIBRARY names another build of libtarnvault.so to measure.
#include "support/loaded_library.h"
#include "support/driver/standin_process.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>
#include <unistd.h>

namespace {

// Resident bytes of a process, from /proc/PID/statm.
double ResidentBytes(const std::string& pid) {
    std::ifstream statm("/proc/" + pid + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

struct Sample {
    double heap, resident, standinResident;
};

Sample Take(pid_t standin) {
    return {double(mallinfo2().uordblks), ResidentBytes("self"),
            ResidentBytes(std::to_string(standin))};
}

// Arg: the number of pairs.
void MountDismountPairs(benchmark::State& state) {
    const int64_t pairs = state.range(0);
    tv::test::StandinProcess standin; // serves no disk
    tv::test::TempDir dir;
    const char* chosen = std::getenv("TARNVAULT_BENCH_LIBRARY");
    tv::test::Library lib(chosen != nullptr ? chosen : tv::test::SharedLibraryPath());
    if (!lib.complete()) {
        state.SkipWithError("cannot load the shared library");
        return;
    }
    const std::u16string vault = dir.widePath("pairs.tv");
    const std::u16string password = tv::test::U16("memory benchmark password");
    if (lib.CreateDisk(tv::test::W(vault), tv::test::W(password), 64 * 1024, 0) != TV_CREATE_OK) {
        state.SkipWithError("CreateDisk failed");
        return;
    }
    auto pair = [&] {
        return lib.MountDisk(tv::test::W(vault), tv::test::W(password), 'M', 0) == TV_MOUNT_OK &&
               lib.DismountDisk('M', 0) == TV_DISMOUNT_OK;
    };
    // The first pairs open the driver connection and let the C library's
    // arenas settle.
    for (int i = 0; i < 200; ++i) {
        if (!pair()) {
            state.SkipWithError("a warm-up pair failed");
            return;
        }
    }
    const Sample before = Take(standin.pid());
    for (auto _ : state) {
        for (int64_t i = 0; i < pairs; ++i) {
            if (!pair()) {
                state.SkipWithError("a mount or dismount failed");
                return;
            }
        }
    }
    const Sample after = Take(standin.pid());
    state.counters["heap_growth_bytes"] = after.heap - before.heap;
    state.counters["rss_growth_kib"] = (after.resident - before.resident) / 1024;
    state.counters["standin_rss_growth_kib"] =
        (after.standinResident - before.standinResident) / 1024;
    state.counters["pairs_per_second"] =
        benchmark::Counter(double(pairs), benchmark::Counter::kIsRate);
    lib.Unload();
    // One retained byte per pair would show as growth in the heap in use.
    if (after.heap - before.heap > 64 * 1024) {
        static std::string message;
        message = "the heap in use grew by " + std::to_string(int64_t(after.heap - before.heap)) +
                  " bytes over " + std::to_string(pairs) + " pairs";
        state.SkipWithError(message.c_str());
    }
}
BENCHMARK(MountDismountPairs)
    ->Arg(2000)
    ->Arg(100000)
    ->ArgName("pairs")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
