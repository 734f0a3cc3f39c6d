// Vault operations: creation grows with the disk size (one enciphered
// sector per write); opening a header costs one key derivation.
#include "tarnvault.h"

#include "vault/key_wrap.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Has 18 code units, within the 8 to 256 that the library accepts.
const std::u16string Password = u"benchmark password";

// The process id in the name keeps benchmark runs going on at the same time out of each other's
// files.
std::filesystem::path Scratch() {
    auto dir = std::filesystem::temp_directory_path() /
               ("tarnvault-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

void CreateVault(benchmark::State& state) {
    const auto dir = Scratch();
    const auto path = dir / "bench.tv";
    const uint64_t diskSize = uint64_t(state.range(0)) * 1024;
    for (auto _ : state) {
        state.PauseTiming();
        // CreateDisk refuses an existing file, so the vault of the previous round has to go first,
        // outside the timing.
        std::filesystem::remove(path);
        state.ResumeTiming();
        if (CreateDisk(reinterpret_cast<const TvChar16*>(path.u16string().c_str()),
                       reinterpret_cast<const TvChar16*>(Password.c_str()), diskSize, 0) != 0) {
            state.SkipWithError("CreateDisk failed");
            break;
        }
    }
    // Counts the disk's bytes alone, without the 512 that precede them in the file.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(diskSize));
    std::filesystem::remove_all(dir);
}
// The arguments are KiB: 1 is the smallest disk allowed (1024 bytes, two sectors), the others are
// 1 MiB and 16 MiB.
BENCHMARK(CreateVault)->Arg(1)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

void UnlockHeader(benchmark::State& state) {
    uint8_t built[205] = {};
    auto* h = reinterpret_cast<VaultHeader*>(built);
    h->Magic = VaultMagic;
    h->Version = VaultVersion;
    h->HeaderSize = VaultHeaderSize;
    const auto* password = reinterpret_cast<const WCHAR*>(Password.c_str());
    // The size of 4096 only goes into the header; no file is made. Building happens once, before
    // the timed loop.
    if (BuildVaultHeader(built, password, 4096, nullptr) != 0) {
        state.SkipWithError("BuildVaultHeader failed");
        return;
    }
    for (auto _ : state) {
        // Each round unlocks a fresh copy, so nothing done to the buffer can carry over into the
        // next.
        uint8_t header[205];
        std::copy(built, built + 205, header);
        benchmark::DoNotOptimize(UnlockVaultHeader(header, password));
    }
}
BENCHMARK(UnlockHeader)->Unit(benchmark::kMillisecond);

} // namespace
