/*
 * Times one-block AES-256 encryption in four ways: the library's table and processor forms,
 * OpenSSL's AES_encrypt, and a bare chain of AES rounds. Each row expands the same test key once,
 * outside the timing, and passes BlockChain a callable that enciphers a block in place. The names
 * given at registration are the keys by which the table looks up the medians, so both must change
 * together.
 */
#include "aes_rows.h"

#include "aes_round_chain.h"
#include "bench_inputs.h"

#include "crypto/aes_ni.h"
#include "crypto/aes_table.h"
#include "crypto/cipher_context.h"
#include "crypto/cpuid.h"

#include <benchmark/benchmark.h>
#include <openssl/aes.h>

namespace tv::bench {

namespace {

// One block enciphered again and again, each time from the last result.
template <class Encrypt> void BlockChain(benchmark::State& state, Encrypt&& encrypt) {
    // Since each call needs the previous result, the processor cannot overlap them, and an
    // iteration costs the full latency of one block.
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
    // OpenSSL takes the key length in bits, where our forms take 32 bytes.
    AES_set_encrypt_key(key, 256, &schedule);
    BlockChain(state, [&](uint8_t* b) { AES_encrypt(b, b, &schedule); });
}

void AesNiOurs(benchmark::State& state) {
    // Must come before Keyed, because setting the key uses the AES instructions too.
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
    // Relies on the schedule beginning with the 15 round keys in order, 15 * 16 = 240 bytes.
    const auto* roundKeys = reinterpret_cast<const uint8_t*>(&context.EncryptSchedule);
    BlockChain(state, [&](uint8_t* b) { AesRoundChain256(roundKeys, b, b); });
}

} // namespace

void RegisterAesRows() {
    benchmark::RegisterBenchmark("aes_table/ours", AesTableOurs);
    benchmark::RegisterBenchmark("aes_table/openssl", AesTableOpenSsl);
    benchmark::RegisterBenchmark("aes_ni/ours", AesNiOurs);
    benchmark::RegisterBenchmark("aes_ni/round_chain", AesNiRoundChain);
}

} // namespace tv::bench
