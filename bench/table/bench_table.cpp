// One table of the library's speed: each operation beside its reference,
// both measured in the same process as medians of randomly interleaved
// repetitions (Google Benchmark), with the ratio and the goal it is held to.
//
// OpenSSL reads its processor capability mask (OPENSSL_ia32cap) once, when
// libcrypto loads. The rows that compare against its SHA-1 code without the
// SHA extension therefore run in a child process of this program started
// with that mask set, and measure our plain form there too.
//
// Usage: bench_table [--json FILE] [--dir DIR] [--quick] [benchmark flags]
#include "aes_round_chain.h"

#include "tarnvault.h"

#include "driver_records.h"
#include "crypto/aes_ni.h"
#include "crypto/aes_select.h"
#include "crypto/aes_table.h"
#include "crypto/cipher_context.h"
#include "crypto/sha1.h"
#include "crypto/whitened.h"
#include "platform/platform.h"
#include "support/scripted_device.h"
#include "vault/cipher.h"
#include "format/vault_key.h"

#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TV_STANDIN_BINARY
#error "TV_STANDIN_BINARY names the tarnvault-standin program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

// OpenSSL's capability mask: the first word is CPUID.1 EDX:ECX, the second
// CPUID.7 EBX (low half). "~" clears the bits given. Bit 29 of leaf 7 EBX
// is the SHA extension; bit 41 of the first word is SSSE3 (CPUID.1:ECX bit
// 9), without which OpenSSL's SHA-1 dispatch takes its integer-only code.
constexpr const char* OpenSslIntegerSha1 = "OPENSSL_ia32cap=~0x20000000000:~0x20000000";
constexpr const char* OpenSslVectorSha1 = "OPENSSL_ia32cap=:~0x20000000";

const char16_t Password[] = u"correct horse battery staple";
uint8_t Salt[64];
std::vector<uint8_t> Mebibyte(1 << 20);
fs::path ScratchDir;
uint64_t CreateSize = 512ull << 20;

const WCHAR* Wide(const char16_t* s) {
    return reinterpret_cast<const WCHAR*>(s);
}

std::u16string ToU16(const fs::path& p) {
    return p.u16string();
}

// Medians by benchmark name, in seconds per iteration.
std::map<std::string, double> Medians;

class MedianCollector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                Medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            } else if (run.error_occurred) {
                std::fprintf(stderr, "bench_table: %s: %s\n", run.run_name.function_name.c_str(),
                             run.error_message.c_str());
            }
        }
    }
};

// --- AES blocks ------------------------------------------------------------

void KeyBytes(uint8_t key[32]) {
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 11 + 1);
    }
}

// One block enciphered again and again, each time from the last result.
template <class Encrypt> void BlockChain(benchmark::State& state, Encrypt&& encrypt) {
    uint8_t block[16] = {};
    for (auto _ : state) {
        encrypt(block);
        benchmark::DoNotOptimize(block);
    }
}

// A schedule of the AES-256 test key, set by one of our forms.
VaultCipherContext Keyed(AesSetKeyFunction setEncryptKey) {
    uint8_t key[32];
    KeyBytes(key);
    VaultCipherContext context{};
    setEncryptKey(key, 32, &context.EncryptSchedule);
    return context;
}

void AesTableOurs(benchmark::State& state) {
    const VaultCipherContext context = Keyed(AesTableSetEncryptKey);
    BlockChain(state, [&](uint8_t* b) { AesTableEncryptBlock(b, b, &context.EncryptSchedule); });
}

void AesTableOpenSsl(benchmark::State& state) {
    uint8_t key[32];
    KeyBytes(key);
    AES_KEY schedule;
    AES_set_encrypt_key(key, 256, &schedule);
    BlockChain(state, [&](uint8_t* b) { AES_encrypt(b, b, &schedule); });
}

void AesNiOurs(benchmark::State& state) {
    if (!ProcessorHasAes()) {
        state.SkipWithError("no AES instructions");
        return;
    }
    const VaultCipherContext context = Keyed(AesNiSetEncryptKey);
    BlockChain(state, [&](uint8_t* b) { AesNiEncryptBlock(b, b, &context.EncryptSchedule); });
}

void AesNiRoundChain(benchmark::State& state) {
    if (!ProcessorHasAes()) {
        state.SkipWithError("no AES instructions");
        return;
    }
    const VaultCipherContext context = Keyed(AesNiSetEncryptKey);
    const auto* roundKeys = reinterpret_cast<const uint8_t*>(&context.EncryptSchedule);
    BlockChain(state, [&](uint8_t* b) { AesRoundChain256(roundKeys, b, b); });
}

// --- SHA-1 -------------------------------------------------------------------

void HashOurs(benchmark::State& state, const Sha1Form* form, size_t length) {
    const Sha1Form* saved = Sha1ActiveForm.load();
    Sha1ActiveForm.store(form);
    uint8_t digest[20];
    for (auto _ : state) {
        Sha1Context context;
        Sha1Begin(&context);
        Sha1Update(Mebibyte.data(), uint32_t(length), &context);
        Sha1End(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    Sha1ActiveForm.store(saved);
}

void HashOpenSsl(benchmark::State& state, size_t length) {
    uint8_t digest[20];
    for (auto _ : state) {
        SHA1(Mebibyte.data(), length, digest);
        benchmark::DoNotOptimize(digest);
    }
}

void CompressWithWipe(benchmark::State& state) {
    Sha1Context context;
    Sha1Begin(&context);
    std::memcpy(context.block, Mebibyte.data(), 64);
    for (auto _ : state) {
        Sha1Compress(&context);
        benchmark::DoNotOptimize(context.hash);
    }
}

void CompressWithoutWipe(benchmark::State& state) {
    Sha1Context context;
    Sha1Begin(&context);
    std::memcpy(context.block, Mebibyte.data(), 64);
    Sha1Schedule schedule;
    for (auto _ : state) {
        CurrentSha1Form().compress(context.hash, context.block, 1, &schedule);
        benchmark::DoNotOptimize(context.hash);
    }
}

// --- key derivation ----------------------------------------------------------

void DeriveOurs(benchmark::State& state, const Sha1Form* form) {
    const Sha1Form* saved = Sha1ActiveForm.load();
    Sha1ActiveForm.store(form);
    uint8_t key[32];
    for (auto _ : state) {
        DeriveVaultKey(Wide(Password), Salt, key);
        benchmark::DoNotOptimize(key);
    }
    Sha1ActiveForm.store(saved);
}

void DeriveOpenSsl(benchmark::State& state) {
    const int passwordBytes = int(2 * (sizeof Password / 2 - 1));
    uint8_t key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(Password), passwordBytes, Salt, 64,
                               int(VaultKeyIterations), 32, key);
        benchmark::DoNotOptimize(key);
    }
}

// --- creation ----------------------------------------------------------------

struct FileRemover {
    fs::path path;
    ~FileRemover() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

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

// --- mounting ------------------------------------------------------------------

// The Linux stand-in, started here with --no-drives so that a mount costs
// only what the driver's protocol costs: no disk is served.
class Standin {
  public:
    bool Start(const fs::path& dir) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string binary = TV_STANDIN_BINARY, dirText = dir.string();
        const char* argv[] = {binary.c_str(), "--dir", dirText.c_str(), "--no-drives", nullptr};
        const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr,
                                        const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        std::string seen;
        char chunk[64];
        ssize_t got;
        while (seen.find("ready\n") == std::string::npos &&
               (got = read(out[0], chunk, sizeof chunk)) > 0) {
            seen.append(chunk, size_t(got));
        }
        close(out[0]);
        return seen.find("ready\n") != std::string::npos;
    }
    ~Standin() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

fs::path MountVault;
bool StandinUp = false;

void MountOurs(benchmark::State& state) {
    if (!StandinUp) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::u16string path = ToU16(MountVault);
    for (auto _ : state) {
        const uint32_t status = MountDisk(reinterpret_cast<const TvChar16*>(path.c_str()),
                                          reinterpret_cast<const TvChar16*>(Password), 'T', 0);
        state.PauseTiming();
        DismountDisk('T', 0);
        state.ResumeTiming();
        if (status != TV_MOUNT_OK) {
            state.SkipWithError("MountDisk failed");
            break;
        }
    }
}

HANDLE DoNothingDevice = INVALID_HANDLE_VALUE;

// One request of a mount's size to a device that answers at once.
void DeviceRoundTrip(benchmark::State& state) {
    if (DoNothingDevice == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<uint8_t> request(sizeof(MountRequest), 0);
    DWORD returned = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(DoNothingDevice, IOCTL_VAULT_MOUNT, request.data(),
                             DWORD(request.size()), request.data(), DWORD(request.size()),
                             &returned, nullptr)) {
            state.SkipWithError("device call failed");
            break;
        }
    }
}

// --- child processes -------------------------------------------------------------

// Runs this program again with `setting` in its environment and `arguments`;
// returns its standard output.
std::optional<std::string> RunChild(const char* setting,
                                    const std::vector<std::string>& arguments) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OPENSSL_ia32cap=", 16) != 0) {
            env.push_back(*e);
        }
    }
    if (setting != nullptr) {
        env.push_back(setting);
    }
    std::vector<char*> envp, argv;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    char chunk[4096];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, size_t(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// Lines "name seconds" from a child's output, stored under prefix + name.
void TakeChildMedians(const std::string& output, const std::string& prefix) {
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            Medians[prefix + line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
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

// --- the table -------------------------------------------------------------------

std::string ProcessorModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

double Median(const std::string& name) {
    const auto it = Medians.find(name);
    return it == Medians.end() ? NAN : it->second;
}

enum class Show { Nanoseconds, Milliseconds, Seconds, MegabytesPerSecond };

struct Row {
    std::string operation;
    std::string oursLabel;
    double ours; // seconds
    std::string referenceLabel;
    double reference; // seconds
    Show show;
    double target; // largest ratio allowed; 0 when the row has none
    size_t bytes;  // for throughput rows
};

std::string Format(double seconds, Show show, size_t bytes) {
    char text[64];
    if (std::isnan(seconds)) {
        return "n/a";
    }
    switch (show) {
    case Show::Nanoseconds:
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
        break;
    case Show::Milliseconds:
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
        break;
    case Show::Seconds:
        std::snprintf(text, sizeof text, "%.2f s", seconds);
        break;
    case Show::MegabytesPerSecond:
        std::snprintf(text, sizeof text, "%.0f MB/s", double(bytes) / seconds / 1e6);
        break;
    }
    return text;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    if (std::isnan(v)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

void RegisterMain() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("aes_table/ours", AesTableOurs);
    RegisterBenchmark("aes_table/openssl", AesTableOpenSsl);
    RegisterBenchmark("aes_ni/ours", AesNiOurs);
    RegisterBenchmark("aes_ni/round_chain", AesNiRoundChain);
    RegisterBenchmark("sha1_1m/ours", HashOurs, &CurrentSha1Form(), size_t(1) << 20);
    RegisterBenchmark("sha1_1m/openssl", HashOpenSsl, size_t(1) << 20);
    RegisterBenchmark("sha1_64/ours", HashOurs, &CurrentSha1Form(), size_t(64));
    RegisterBenchmark("sha1_64/openssl", HashOpenSsl, size_t(64));
    RegisterBenchmark("derive/ours", DeriveOurs, &CurrentSha1Form());
    RegisterBenchmark("derive/ours_plain", DeriveOurs, &Sha1PlainForm);
    RegisterBenchmark("derive/openssl", DeriveOpenSsl);
    RegisterBenchmark("compress/with_wipe", CompressWithWipe);
    RegisterBenchmark("compress/without_wipe", CompressWithoutWipe);
    RegisterBenchmark("mount/ours", MountOurs);
    RegisterBenchmark("mount/do_nothing_device", DeviceRoundTrip);
    for (auto* b : {RegisterBenchmark("create/ours", CreateOurs),
                    RegisterBenchmark("create/encipher_only", CreateEncipherOnly),
                    RegisterBenchmark("create/writes_only", CreateWritesOnly),
                    RegisterBenchmark("create/openssl_table_and_writes", CreateOpenSslTable)}) {
        b->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    }
}

void RegisterPlainChild() {
    benchmark::RegisterBenchmark("sha1_1m/ours_plain", HashOurs, &Sha1PlainForm, size_t(1) << 20);
    benchmark::RegisterBenchmark("sha1_1m/openssl", HashOpenSsl, size_t(1) << 20);
}

int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    int argc = int(argv.size());
    argv.push_back(nullptr);
    benchmark::Initialize(&argc, argv.data());
    if (benchmark::ReportUnrecognizedArguments(argc, argv.data())) {
        return 2;
    }
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string json; // no file unless asked
    std::string child;
    uint64_t rssSize = 0;
    bool quick = false;
    std::vector<std::string> flags{argv[0], "--benchmark_enable_random_interleaving=true"};
    ScratchDir = fs::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json" && i + 1 < argc) {
            json = argv[++i];
        } else if (a == "--dir" && i + 1 < argc) {
            ScratchDir = argv[++i];
        } else if (a == "--quick") {
            quick = true;
        } else if (a == "--child-plain-sha1") {
            child = "plain-sha1";
        } else if (a == "--child-peak-rss" && i + 1 < argc) {
            child = "peak-rss";
            rssSize = std::stoull(argv[++i]);
        } else if (a.rfind("--benchmark_", 0) == 0) {
            flags.push_back(a);
        } else {
            std::fprintf(stderr, "usage: bench_table [--json FILE] [--dir DIR] [--quick] "
                                 "[--benchmark_...]\n");
            return 2;
        }
    }
    // Repetitions and time per repetition; --quick for a rough table.
    flags.insert(flags.begin() + 1,
                 quick ? "--benchmark_repetitions=3" : "--benchmark_repetitions=9");
    flags.insert(flags.begin() + 1,
                 quick ? "--benchmark_min_time=0.02" : "--benchmark_min_time=0.1");
    for (size_t i = 0; i < Mebibyte.size(); ++i) {
        Mebibyte[i] = uint8_t(i * 131 + 7);
    }
    for (int i = 0; i < 64; ++i) {
        Salt[i] = uint8_t(i);
    }

    if (child == "peak-rss") {
        return CreateForPeakRss(rssSize);
    }
    if (child == "plain-sha1") {
        RegisterPlainChild();
        const int status = Run(flags);
        for (const auto& [name, seconds] : Medians) {
            std::printf("%s %.12g\n", name.c_str(), seconds);
        }
        return status;
    }
    if (quick) {
        CreateSize = 64ull << 20;
    }

    // The stand-in for mounting, in a device folder of its own; one vault.
    const fs::path work = ScratchDir / ("bench-table-" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path deviceDir = work / "device";
    fs::create_directories(deviceDir);
    MountVault = work / "mount.tv";
    std::optional<Standin> standin;
    {
        setenv("TARNVAULT_DEVICE_DIR", deviceDir.c_str(), 1);
        standin.emplace();
        StandinUp =
            standin->Start(deviceDir) &&
            CreateDisk(reinterpret_cast<const TvChar16*>(ToU16(MountVault).c_str()),
                       reinterpret_cast<const TvChar16*>(Password), 1 << 20, 0) == TV_CREATE_OK &&
            // The library's driver handle opens here and stays on the stand-in.
            MountDisk(reinterpret_cast<const TvChar16*>(ToU16(MountVault).c_str()),
                      reinterpret_cast<const TvChar16*>(Password), 'T', 0) == TV_MOUNT_OK &&
            DismountDisk('T', 0) == TV_DISMOUNT_OK;
    }
    // The do-nothing device answers every request with success at once.
    tv::test::ScriptedDevice device(
        tv::test::ScriptedDevice::BoolHandler(
            [](uint32_t, std::vector<uint8_t>&, uint32_t&) { return true; }),
        "NOTHING");
    device.keepRequests(false);
    DoNothingDevice = CreateFileW(Wide(u"\\\\.\\NOTHING"), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);

    ScratchDir = work;
    std::fprintf(stderr, "bench_table: measuring (about %s)...\n",
                 quick ? "half a minute" : "three minutes");
    RegisterMain();
    const int status = Run(flags);
    if (DoNothingDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(DoNothingDevice);
    }

    // The plain SHA-1 rows against OpenSSL without its SHA instructions: its
    // integer-only code, and its vector code.
    std::vector<std::string> childFlags(flags.begin() + 1, flags.end());
    childFlags.push_back("--child-plain-sha1");
    if (auto out = RunChild(OpenSslIntegerSha1, childFlags)) {
        TakeChildMedians(*out, "integer:");
    }
    if (auto out = RunChild(OpenSslVectorSha1, childFlags)) {
        TakeChildMedians(*out, "vector:");
    }
    // Peak resident set of creation, each in a fresh process.
    std::map<std::string, long> peakRss;
    for (const auto& [label, size] : {std::pair<std::string, uint64_t>{"16 MiB", 16ull << 20},
                                      {"2 GiB", quick ? 256ull << 20 : 2ull << 30}}) {
        const std::string shown = quick && size != (16ull << 20) ? "256 MiB" : label;
        if (auto out = RunChild(
                nullptr, {"--dir", work.string(), "--child-peak-rss", std::to_string(size)})) {
            peakRss[shown] = std::stol(*out);
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    const double derive = Median("derive/ours");
    const std::vector<Row> rows = {
        {"AES-256 block, table form", "AesTableEncryptBlock", Median("aes_table/ours"),
         "OpenSSL AES_encrypt", Median("aes_table/openssl"), Show::Nanoseconds, 0, 0},
        {"AES-256 block, processor form", "AesNiEncryptBlock", Median("aes_ni/ours"),
         "14 dependent AES rounds", Median("aes_ni/round_chain"), Show::Nanoseconds, 0, 0},
        {"SHA-1, 1 MiB, selected form", CurrentSha1Form().name, Median("sha1_1m/ours"),
         "OpenSSL SHA1 (its choice)", Median("sha1_1m/openssl"), Show::MegabytesPerSecond, 1.0,
         1 << 20},
        {"SHA-1, 1 MiB, plain form", "plain", Median("integer:sha1_1m/ours_plain"),
         "OpenSSL integer-only code", Median("integer:sha1_1m/openssl"), Show::MegabytesPerSecond,
         1.0, 1 << 20},
        {"SHA-1, 1 MiB, plain form", "plain", Median("vector:sha1_1m/ours_plain"),
         "OpenSSL SSSE3/AVX code", Median("vector:sha1_1m/openssl"), Show::MegabytesPerSecond, 0,
         1 << 20},
        {"SHA-1, 64 bytes", CurrentSha1Form().name, Median("sha1_64/ours"),
         "OpenSSL SHA1 (its choice)", Median("sha1_64/openssl"), Show::Nanoseconds, 0, 0},
        {"DeriveVaultKey (2000 iterations, 32 bytes)", CurrentSha1Form().name, derive,
         "OpenSSL PKCS5_PBKDF2_HMAC_SHA1", Median("derive/openssl"), Show::Milliseconds, 0.35, 0},
        {"DeriveVaultKey, plain SHA-1 forced", "plain", Median("derive/ours_plain"),
         "OpenSSL PKCS5_PBKDF2_HMAC_SHA1", Median("derive/openssl"), Show::Milliseconds, 0.90, 0},
        {"Sha1Compress with its per-call schedule wipe", "Sha1Compress",
         Median("compress/with_wipe"), "the same compression, no wipe",
         Median("compress/without_wipe"), Show::Nanoseconds, 0, 0},
        {"CreateDisk " + std::to_string(CreateSize >> 20) + " MiB", "CreateDisk",
         Median("create/ours"), "OpenSSL table AES + the same writes",
         Median("create/openssl_table_and_writes"), Show::Seconds, 0, 0},
        {"CreateDisk " + std::to_string(CreateSize >> 20) + " MiB", "CreateDisk",
         Median("create/ours"), "enciphering alone + writes alone",
         Median("create/encipher_only") + Median("create/writes_only"), Show::Seconds, 1.05, 0},
        {"MountDisk against the stand-in (--no-drives)", "MountDisk", Median("mount/ours"),
         "2 x DeriveVaultKey + do-nothing device", 2 * derive + Median("mount/do_nothing_device"),
         Show::Milliseconds, 1.15, 0},
    };

    const std::string aesForm = HasAesInstructions() == 1 ? "processor" : "table";
    std::printf("processor: %s\n", ProcessorModel().c_str());
    std::printf("selected forms: AES %s, SHA-1 %s; %s\n", aesForm.c_str(), CurrentSha1Form().name,
                OpenSSL_version(OPENSSL_VERSION));
    std::printf("medians of %s interleaved repetitions\n\n", quick ? "3" : "9");
    std::printf("| operation | tarnvault | reference | ratio | goal |\n|---|---|---|---|---|\n");
    std::string jsonRows;
    for (const Row& row : rows) {
        const double ratio = row.ours / row.reference;
        std::string goal = "-";
        bool met = true;
        if (row.target > 0) {
            met = ratio <= row.target;
            char text[48];
            std::snprintf(text, sizeof text, "<= %.2f %s", row.target,
                          std::isnan(ratio) ? "not measured"
                          : met             ? "met"
                                            : "NOT MET");
            goal = text;
        }
        std::printf("| %s | %s %s | %s %s | %.2f | %s |\n", row.operation.c_str(),
                    row.oursLabel.c_str(), Format(row.ours, row.show, row.bytes).c_str(),
                    row.referenceLabel.c_str(), Format(row.reference, row.show, row.bytes).c_str(),
                    ratio, goal.c_str());
        jsonRows +=
            std::string(jsonRows.empty() ? "" : ",\n") +
            "    {\"operation\": " + JsonString(row.operation) +
            ", \"ours\": " + JsonString(row.oursLabel) +
            ", \"ours_seconds\": " + JsonNumber(row.ours) +
            ", \"reference\": " + JsonString(row.referenceLabel) +
            ", \"reference_seconds\": " + JsonNumber(row.reference) +
            ", \"ratio\": " + JsonNumber(ratio) +
            ", \"goal\": " + (row.target > 0 ? JsonNumber(row.target) : "null") + ", \"met\": " +
            (row.target > 0 && !std::isnan(ratio) ? (met ? "true" : "false") : "null") + "}";
    }
    std::printf("\npeak resident set of CreateDisk (fresh process):");
    std::string jsonRss;
    for (const auto& [label, kib] : peakRss) {
        std::printf(" %s: %ld KiB;", label.c_str(), kib);
        jsonRss += std::string(jsonRss.empty() ? "" : ", ") + JsonString(label) + ": " +
                   std::to_string(kib);
    }
    std::printf("\n");

    std::string jsonMedians;
    for (const auto& [name, seconds] : Medians) {
        jsonMedians += std::string(jsonMedians.empty() ? "" : ",\n") + "    " + JsonString(name) +
                       ": " + JsonNumber(seconds);
    }
    if (!json.empty()) {
        std::ofstream out(json);
        out << "{\n  \"processor\": " << JsonString(ProcessorModel())
            << ",\n  \"aes_form\": " << JsonString(aesForm)
            << ",\n  \"sha1_form\": " << JsonString(CurrentSha1Form().name)
            << ",\n  \"openssl\": " << JsonString(OpenSSL_version(OPENSSL_VERSION))
            << ",\n  \"rows\": [\n"
            << jsonRows << "\n  ],\n  \"peak_rss_kib\": {" << jsonRss
            << "},\n  \"medians_seconds\": {\n"
            << jsonMedians << "\n  }\n}\n";
        std::printf("results also in %s\n", json.c_str());
    }
    return status;
}
