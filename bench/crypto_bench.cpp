// Speed of the cryptographic primitives: AES blocks in both forms, one
// whitened sector, and the vault key derivation with and without the
// precomputed padded-key states.
#include "crypto/hmac_sha1.h"
#include "crypto/sha1.h"
#include "crypto/whitened.h"
#include "format/vault_key.h"
#include "support/forms/aes_form_list.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using tv::test::AesForm;
using tv::test::AesForms;

// Marks the run as skipped and returns false when the form needs AES instructions the processor
// lacks. The caller must then return before it sets a key or enters its timing loop, since
// executing those instructions would fault.
bool Usable(benchmark::State& state, int form) {
    if (AesForms[form].processor && !ProcessorHasAes()) {
        state.SkipWithError("no AES instructions");
        return false;
    }
    return true;
}

// Fills all 32 key bytes whatever the length, and keyLength says how many the form is to use. The
// bytes wrap modulo 256: 1, 12, 23 and so on up to 342 - 256 = 86. The context is cleared first,
// so nothing of an earlier keying stays in it.
void Keyed(const AesForm& form, uint32_t keyLength, VaultCipherContext* context) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 11 + 1);
    }
    *context = VaultCipherContext{};
    tv::test::SetKeys(form, key, keyLength, context);
}

// Args: form (0 table, 1 processor), key length in bytes.
template <bool Decrypt> void AesBlock(benchmark::State& state) {
    const int form = int(state.range(0));
    if (!Usable(state, form)) {
        return;
    }
    VaultCipherContext context;
    Keyed(AesForms[form], uint32_t(state.range(1)), &context);
    // Input and output are the same block, so each call depends on the last one and the loop
    // measures latency, not overlapped throughput.
    uint8_t block[16] = {};
    for (auto _ : state) {
        // Decrypt is a template constant, so this test adds no branch to the timed loop.
        if (Decrypt) {
            AesForms[form].decryptBlock(block, block, &context.DecryptSchedule);
        } else {
            AesForms[form].encryptBlock(block, block, &context.EncryptSchedule);
        }
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16);
}
void AesEncryptBlock(benchmark::State& state) {
    AesBlock<false>(state);
}
void AesDecryptBlock(benchmark::State& state) {
    AesBlock<true>(state);
}
// The product gives six runs, two forms by three key lengths; range(0) is the form and range(1)
// the length.
BENCHMARK(AesEncryptBlock)->ArgsProduct({{0, 1}, {16, 24, 32}})->ArgNames({"form", "key"});
BENCHMARK(AesDecryptBlock)->ArgsProduct({{0, 1}, {16, 24, 32}})->ArgNames({"form", "key"});

void AesSetKeys(benchmark::State& state) {
    const int form = int(state.range(0));
    if (!Usable(state, form)) {
        return;
    }
    VaultCipherContext context;
    for (auto _ : state) {
        // The time also covers filling the key bytes and clearing the context, which Keyed does on
        // each call.
        Keyed(AesForms[form], 32, &context);
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(AesSetKeys)->Arg(0)->Arg(1)->ArgName("form");

// One 512-byte sector through the entry points, as the vault code runs it.
void WhitenedSector(benchmark::State& state) {
    const int form = int(state.range(0));
    if (!Usable(state, form)) {
        return;
    }
    // WhitenedEncrypt takes no form argument, so the form is chosen through this process-wide
    // pointer. The old value is put back after the loop, or later benchmarks would run with this
    // one's choice.
    const AesForm* saved = AesActiveForm.load();
    AesActiveForm.store(AesForms[form].processor ? &AesProcessorForm : &AesTableForm);
    VaultCipherContext context;
    // The schedule is set by the same form that is made active, so the code that reads it is the
    // code that laid it out.
    Keyed(AesForms[form], 32, &context);
    uint8_t sector[512] = {};
    uint64_t counter = 0;
    for (auto _ : state) {
        WhitenedEncrypt(sector, sizeof sector, counter, &context);
        // A sector holds 512 / 16 = 32 blocks, so successive sectors start at 0, 32, 64 and no
        // block number is used twice.
        counter += 32;
        benchmark::DoNotOptimize(sector);
    }
    AesActiveForm.store(saved);
    state.SetBytesProcessed(int64_t(state.iterations()) * 512);
}
BENCHMARK(WhitenedSector)->Arg(0)->Arg(1)->ArgName("form");

const char16_t Password[] = u"correct horse battery";
uint8_t Salt[64];

void DeriveVaultKeyPrecomputedPads(benchmark::State& state) {
    uint8_t key[32];
    for (auto _ : state) {
        DeriveVaultKey(reinterpret_cast<const TvChar16*>(Password), Salt, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(DeriveVaultKeyPrecomputedPads)->Unit(benchmark::kMillisecond);

// The same derivation with one whole HmacSha1 per iteration, as the
// standard writes it: the cost the padded-key states save.
void DeriveVaultKeyWholeHmacs(benchmark::State& state) {
    const auto* password = reinterpret_cast<const uint8_t*>(Password);
    // The terminator is left out: 22 units with it, 44 / 2 - 1 = 21 characters, so 42 bytes.
    const int32_t passwordLength = int32_t(2 * (sizeof Password / 2 - 1));
    // Two whole SHA-1 outputs of 20 bytes; the 32-byte key is the front of them, and the last 8
    // bytes go unused.
    uint8_t key[40];
    for (auto _ : state) {
        // PBKDF2 makes one 20-byte block per index, counted from 1. The index follows the 64-byte
        // salt as four big-endian bytes, which gives the 68-byte message.
        for (uint8_t index = 1; index <= 2; ++index) {
            uint8_t message[68], u[20];
            std::memcpy(message, Salt, 64);
            const uint8_t be[4] = {0, 0, 0, index};
            std::memcpy(message + 64, be, 4);
            uint8_t* t = key + 20 * (index - 1);
            HmacSha1(password, passwordLength, message, sizeof message, u);
            std::memcpy(t, u, 20);
            // Starts at 1 because the HMAC over the salt was the first iteration. Each further one
            // hashes the previous u and is XORed into t, so t must already hold the first result.
            for (uint32_t i = 1; i < VaultKeyIterations; ++i) {
                HmacSha1(password, passwordLength, u, 20, u);
                for (int b = 0; b < 20; ++b) {
                    t[b] ^= u[b];
                }
            }
        }
        benchmark::DoNotOptimize(key);
    }
    // Same output as the library's derivation.
    uint8_t reference[32];
    // Checked after the timing loop, so it costs the measurement nothing. A mismatch would mean
    // that the two benchmarks time different work.
    DeriveVaultKey(reinterpret_cast<const TvChar16*>(Password), Salt, reference);
    if (std::memcmp(key, reference, 32) != 0) {
        state.SkipWithError("reference derivation disagrees");
    }
}
BENCHMARK(DeriveVaultKeyWholeHmacs)->Unit(benchmark::kMillisecond);

void Sha1Throughput(benchmark::State& state) {
    static uint8_t data[65536];
    uint8_t digest[20];
    for (auto _ : state) {
        // A fresh context per iteration makes each digest cover exactly 65536 bytes, with the
        // start and the final padding included in the time.
        Sha1Context context;
        Sha1Begin(&context);
        Sha1Update(data, sizeof data, &context);
        Sha1End(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof data));
}
BENCHMARK(Sha1Throughput);

} // namespace
