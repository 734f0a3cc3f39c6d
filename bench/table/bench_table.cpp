// One table of the library's speed: each operation beside its reference,
// both measured in the same process as medians of randomly interleaved
// repetitions (Google Benchmark), with the ratio and the goal it is held to.
// The rows of each kind are in their own file (aes_rows, sha1_rows,
// derive_rows, create_rows, mount_rows); this file runs them and builds the
// table from their medians.
//
// OpenSSL reads its processor capability mask (OPENSSL_ia32cap) once, when
// libcrypto loads. The rows that compare against its SHA-1 code without the
// SHA extension therefore run in a child process of this program started
// with that mask set, and measure our plain form there too.
//
// Usage: bench_table [--json FILE] [--dir DIR] [--quick] [benchmark flags]
#include "aes_rows.h"
#include "bench_inputs.h"
#include "child_runs.h"
#include "create_rows.h"
#include "derive_rows.h"
#include "medians.h"
#include "mount_rows.h"
#include "sha1_rows.h"
#include "table_report.h"

#include "crypto/sha1.h"

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tv::bench;

namespace {

// OpenSSL's capability mask: the first word is CPUID.1 EDX:ECX, the second
// CPUID.7 EBX (low half). "~" clears the bits given. Bit 29 of leaf 7 EBX
// is the SHA extension; bit 41 of the first word is SSSE3 (CPUID.1:ECX bit
// 9), without which OpenSSL's SHA-1 dispatch takes its integer-only code.
constexpr const char* OpenSslIntegerSha1 = "OPENSSL_ia32cap=~0x20000000000:~0x20000000";
constexpr const char* OpenSslVectorSha1 = "OPENSSL_ia32cap=:~0x20000000";

// The rows of the main run, in the order Google Benchmark is given them.
void RegisterMain() {
    RegisterAesRows();
    RegisterSha1Rows();
    RegisterDeriveRows();
    RegisterMountRows();
    RegisterCreateRows();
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
    FillInputs();

    if (child == "peak-rss") {
        return CreateForPeakRss(rssSize);
    }
    if (child == "plain-sha1") {
        RegisterPlainSha1Rows();
        const int status = RunBenchmarks(flags);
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
    PrepareMountRows(work);

    ScratchDir = work;
    std::fprintf(stderr, "bench_table: measuring (about %s)...\n",
                 quick ? "half a minute" : "three minutes");
    RegisterMain();
    const int status = RunBenchmarks(flags);
    FinishMountRows();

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

    PrintTable(rows, peakRss, quick, json);
    return status;
}
