/*
 * Times one password-to-key derivation per iteration, in the library's code and in OpenSSL's
 * PBKDF2 with the same salt and iteration count. The library's rows pick their SHA-1 form through
 * the shared Sha1ActiveForm and put the earlier one back afterwards.
 */
#include "derive_rows.h"

#include "bench_inputs.h"

#include "crypto/sha1.h"
#include "format/vault_key.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace tv::bench {

namespace {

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
    // Counts bytes without the terminator, two per UTF-16 unit: a ten-unit literal has sizeof 22,
    // and 2 * (22 / 2 - 1) gives 20.
    const int passwordBytes = int(2 * (sizeof Password / 2 - 1));
    uint8_t key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(Password), passwordBytes, Salt, 64,
                               int(VaultKeyIterations), 32, key);
        benchmark::DoNotOptimize(key);
    }
}

} // namespace

void RegisterDeriveRows() {
    benchmark::RegisterBenchmark("derive/ours", DeriveOurs, &CurrentSha1Form());
    benchmark::RegisterBenchmark("derive/ours_plain", DeriveOurs, &Sha1PlainForm);
    benchmark::RegisterBenchmark("derive/openssl", DeriveOpenSsl);
}

} // namespace tv::bench
