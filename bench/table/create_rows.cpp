#include "create_rows.h"

#include "bench_inputs.h"

#include "tarnvault.h"

#include "crypto/whitened.h"
#include "format/cipher_key.h"
#include "vault/cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/aes.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace tv::bench {

namespace {

// Times `make` writing a new vault file at `path`; the file is removed between
// repetitions, outside the timing.
template <class Make>
void TimeFileCreation(benchmark::State& state, const fs::path& path, const char* failure,
                      Make&& make) {
    FileRemover remover{path};
    for (auto _ : state) {
        const bool ok = make();
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
    }
}

void CreateOurs(benchmark::State& state) {
    const fs::path path = ScratchDir / "create.tv";
    TimeFileCreation(state, path, "CreateDisk failed", [&] {
        return CreateDisk(reinterpret_cast<const TvChar16*>(ToU16(path).c_str()),
                          reinterpret_cast<const TvChar16*>(Password), CreateSize,
                          0) == TV_CREATE_OK;
    });
}

// The data area's sectors enciphered with the selected AES form, in memory:
// the same counters as creation, no file.
void CreateEncipherOnly(benchmark::State& state) {
    VaultCipherContext* context = AllocCipherContext();
    uint8_t key[32];
    KeyBytes(key);
    SetCipherKey(key, context);
    uint8_t sector[512];
    for (auto _ : state) {
        uint64_t counter = uint64_t(0) - 32;
        for (uint64_t s = 0; s < CreateSize / 512; ++s, counter += 32) {
            std::memset(sector, 0, sizeof sector);
            WhitenedEncrypt(sector, sizeof sector, counter | 1, context);
        }
        benchmark::DoNotOptimize(sector);
    }
    FreeCipherContext(context);
}

// The file calls of creation through the same platform layer: create, set
// the length, write and flush the header, then one 512-byte write per
// sector, each preceded by the cipher's work done by `encipher`.
template <class Encipher> bool WriteVaultFile(const fs::path& path, Encipher&& encipher) {
    const std::u16string name = ToU16(path);
    HANDLE file =
        CreateFileW(Wide(name.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(CreateSize + 512);
    ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    at.QuadPart = 0;
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    uint8_t header[205] = {};
    DWORD written = 0;
    ok = ok && WriteFile(file, header, sizeof header, &written, nullptr);
    FlushFileBuffers(file);
    at.QuadPart = 512;
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    uint8_t sector[512];
    uint64_t counter = uint64_t(0) - 32;
    for (uint64_t s = 0; ok && s < CreateSize / 512; ++s, counter += 32) {
        encipher(sector, counter | 1);
        ok = WriteFile(file, sector, sizeof sector, &written, nullptr) && written == sizeof sector;
    }
    CloseHandle(file);
    return ok;
}

void CreateWritesOnly(benchmark::State& state) {
    const fs::path path = ScratchDir / "writes.tv";
    // One enciphered sector, written over and over.
    uint8_t fixed[512];
    for (int i = 0; i < 512; ++i) {
        fixed[i] = uint8_t(i * 7 + 3);
    }
    TimeFileCreation(state, path, "writing failed", [&] {
        return WriteVaultFile(path,
                              [&](uint8_t* sector, uint64_t) { std::memcpy(sector, fixed, 512); });
    });
}

void CreateOpenSslTable(benchmark::State& state) {
    const fs::path path = ScratchDir / "openssl.tv";
    uint8_t key[32];
    KeyBytes(key);
    AES_KEY schedule;
    AES_set_encrypt_key(key, 256, &schedule);
    TimeFileCreation(state, path, "writing failed", [&] {
        return WriteVaultFile(path, [&](uint8_t* sector, uint64_t counter) {
            std::memset(sector, 0, 512);
            for (int b = 0; b < 32; ++b, ++counter) {
                uint8_t* block = sector + 16 * b;
                uint64_t w[2];
                std::memcpy(w, block, 16);
                w[0] ^= counter;
                w[1] ^= counter + 1;
                std::memcpy(block, w, 16);
                AES_encrypt(block, block, &schedule);
                std::memcpy(w, block, 16);
                w[0] ^= counter;
                w[1] ^= counter + 1;
                std::memcpy(block, w, 16);
            }
        });
    });
}

} // namespace

void RegisterCreateRows() {
    for (auto* b :
         {benchmark::RegisterBenchmark("create/ours", CreateOurs),
          benchmark::RegisterBenchmark("create/encipher_only", CreateEncipherOnly),
          benchmark::RegisterBenchmark("create/writes_only", CreateWritesOnly),
          benchmark::RegisterBenchmark("create/openssl_table_and_writes", CreateOpenSslTable)}) {
        b->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    }
}

// The peak resident set of a fresh process that creates one vault.
int CreateForPeakRss(uint64_t size) {
    const fs::path path = ScratchDir / "rss.tv";
    FileRemover remover{path};
    const uint32_t status = CreateDisk(reinterpret_cast<const TvChar16*>(ToU16(path).c_str()),
                                       reinterpret_cast<const TvChar16*>(Password), size, 0);
    // VmHWM, the peak of this process's own memory: getrusage's figure
    // would carry over the parent's peak from before the exec.
    std::ifstream statusFile("/proc/self/status");
    std::string line;
    while (std::getline(statusFile, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::printf("%ld\n", std::stol(line.substr(6)));
        }
    }
    return status == TV_CREATE_OK ? 0 : 1;
}

} // namespace tv::bench
