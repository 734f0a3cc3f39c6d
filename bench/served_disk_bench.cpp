// Throughput through a mounted vault's served disk (the Linux stand-in's
// FUSE file), beside the same work on a file in a gocryptfs file system and
// on a plain file of the file system that holds all three, in one run:
// sequential 1 MiB writes (with the closing fsync) and reads of 256 MiB, and
// random 4 KiB writes (with the closing fsync) and reads over it.
//
// Before each read pass the file's own page cache is dropped (fadvise), so
// the reads of the served disk and of gocryptfs go through their servers and
// deciphering; the files beneath them stay in the page cache, as the plain
// file does (it is not dropped: its reads would measure the device).
//
// Needs root, /dev/fuse and Debian's gocryptfs; skips what it cannot set up.
#include "api/driver.h"
#include "support/driver/standin_process.h"
#include "support/test_support.h"
#include "tarnvault.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t FileBytes = 256u << 20;
constexpr size_t SequentialChunk = 1u << 20;
constexpr size_t RandomChunk = 4096;
constexpr int RandomOperations = 16384;

enum Target { Plain, Gocryptfs, ServedDisk, TargetCount };

// The three files, made once for the whole run and taken down at its end.
struct Targets {
    tv::test::TempDir dir;
    std::unique_ptr<tv::test::StandinProcess> standin;
    std::string error[TargetCount];
    fs::path file[TargetCount];
    bool gocryptfsMounted = false;
    bool vaultMounted = false;

    Targets() {
        const fs::path plain = dir.file("plain.bin");
        if (MakeFile(plain)) {
            file[Plain] = plain;
        } else {
            error[Plain] = "cannot make the plain file";
        }
        SetUpGocryptfs();
        SetUpServedDisk();
    }

    ~Targets() {
        if (vaultMounted) {
            DismountDisk('T', 1);
        }
        standin.reset();
        if (gocryptfsMounted) {
            // A folder left mounted would outlive the run: say so.
            const std::string unmount = "fusermount3 -u " + dir.file("clear").string();
            if (std::system(unmount.c_str()) != 0) {
                std::fprintf(stderr, "served_disk_bench: '%s' failed\n", unmount.c_str());
            }
        }
    }

    static bool MakeFile(const fs::path& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        std::vector<uint8_t> chunk(SequentialChunk, 0x6B);
        bool ok = true;
        for (uint64_t at = 0; ok && at < FileBytes; at += chunk.size()) {
            ok = pwrite(fd, chunk.data(), chunk.size(), off_t(at)) == ssize_t(chunk.size());
        }
        ok = ok && fsync(fd) == 0;
        close(fd);
        return ok;
    }

    void SetUpGocryptfs() {
        const fs::path cipher = dir.file("cipher"), clear = dir.file("clear");
        const fs::path pass = dir.file("gocryptfs.pass");
        fs::create_directories(cipher);
        fs::create_directories(clear);
        std::ofstream(pass) << "gocryptfs benchmark passphrase\n";
        const std::string quiet = " >/dev/null 2>&1";
        if (std::system(
                ("gocryptfs -init -q -passfile " + pass.string() + " " + cipher.string() + quiet)
                    .c_str()) != 0 ||
            std::system(("gocryptfs -q -passfile " + pass.string() + " " + cipher.string() + " " +
                         clear.string() + quiet)
                            .c_str()) != 0) {
            error[Gocryptfs] = "gocryptfs cannot be set up here";
            return;
        }
        gocryptfsMounted = true;
        if (MakeFile(clear / "file.bin")) {
            file[Gocryptfs] = clear / "file.bin";
        } else {
            error[Gocryptfs] = "cannot write the gocryptfs file";
        }
    }

    void SetUpServedDisk() {
        struct stat device;
        if (stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode)) {
            error[ServedDisk] = "/dev/fuse is absent";
            return;
        }
        tv::test::StandinStart start;
        start.ServeDrives = true;
        standin = std::make_unique<tv::test::StandinProcess>(start);
        CloseDriverDevice(); // connect to this stand-in
        const std::u16string vault = dir.widePath("disk.tv");
        const std::u16string password = u"served disk benchmark";
        if (CreateDisk(tv::test::W(vault), tv::test::W(password), FileBytes, 0) != 0 ||
            MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0) != 0) {
            error[ServedDisk] = "cannot make and mount the vault: " + standin->Errors();
            return;
        }
        vaultMounted = true;
        file[ServedDisk] = standin->drivesDir() / "T";
    }
};

Targets& Shared() {
    static Targets targets;
    return targets;
}

// Opens the target's file, or marks the benchmark skipped and returns -1.
int OpenTarget(benchmark::State& state, Target target) {
    Targets& targets = Shared();
    if (!targets.error[target].empty()) {
        state.SkipWithError(targets.error[target].c_str());
        return -1;
    }
    const int fd = open(targets.file[target].c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
    }
    return fd;
}

void DropCache(int fd, Target target) {
    if (target != Plain) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
}

std::vector<uint64_t> RandomOffsets() {
    std::mt19937_64 random(4096);
    std::vector<uint64_t> offsets(RandomOperations);
    for (auto& offset : offsets) {
        offset = (random() % (FileBytes / RandomChunk)) * RandomChunk;
    }
    return offsets;
}

void SequentialWrite(benchmark::State& state, Target target) {
    const int fd = OpenTarget(state, target);
    if (fd < 0) {
        return;
    }
    std::vector<uint8_t> chunk(SequentialChunk, 0xA5);
    for (auto _ : state) {
        for (uint64_t at = 0; at < FileBytes; at += chunk.size()) {
            if (pwrite(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) {
                state.SkipWithError("write failed");
                break;
            }
        }
        fsync(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileBytes));
    close(fd);
}

void SequentialRead(benchmark::State& state, Target target) {
    const int fd = OpenTarget(state, target);
    if (fd < 0) {
        return;
    }
    std::vector<uint8_t> chunk(SequentialChunk);
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(fd, target);
        state.ResumeTiming();
        for (uint64_t at = 0; at < FileBytes; at += chunk.size()) {
            if (pread(fd, chunk.data(), chunk.size(), off_t(at)) != ssize_t(chunk.size())) {
                state.SkipWithError("read failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileBytes));
    close(fd);
}

void RandomWrite(benchmark::State& state, Target target) {
    const int fd = OpenTarget(state, target);
    if (fd < 0) {
        return;
    }
    const std::vector<uint64_t> offsets = RandomOffsets();
    std::vector<uint8_t> chunk(RandomChunk, 0x3C);
    for (auto _ : state) {
        for (const uint64_t offset : offsets) {
            if (pwrite(fd, chunk.data(), chunk.size(), off_t(offset)) != ssize_t(chunk.size())) {
                state.SkipWithError("write failed");
                break;
            }
        }
        fsync(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * offsets.size() * RandomChunk));
    close(fd);
}

void RandomRead(benchmark::State& state, Target target) {
    const int fd = OpenTarget(state, target);
    if (fd < 0) {
        return;
    }
    const std::vector<uint64_t> offsets = RandomOffsets();
    std::vector<uint8_t> chunk(RandomChunk);
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(fd, target);
        state.ResumeTiming();
        for (const uint64_t offset : offsets) {
            if (pread(fd, chunk.data(), chunk.size(), off_t(offset)) != ssize_t(chunk.size())) {
                state.SkipWithError("read failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * offsets.size() * RandomChunk));
    close(fd);
}

#define TV_TARGETS(work)                                                                           \
    BENCHMARK_CAPTURE(work, plain, Plain)->Unit(benchmark::kMillisecond)->UseRealTime();           \
    BENCHMARK_CAPTURE(work, gocryptfs, Gocryptfs)->Unit(benchmark::kMillisecond)->UseRealTime();   \
    BENCHMARK_CAPTURE(work, served_disk, ServedDisk)->Unit(benchmark::kMillisecond)->UseRealTime()

TV_TARGETS(SequentialWrite);
TV_TARGETS(SequentialRead);
TV_TARGETS(RandomWrite);
TV_TARGETS(RandomRead);

} // namespace
