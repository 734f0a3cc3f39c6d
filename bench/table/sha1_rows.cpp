/*
 * Compares the library's SHA-1 with OpenSSL's on the same bytes, and times a single compression
 * with and without the wipe of its schedule. Whole-hash rows swap the shared Sha1ActiveForm while
 * they run, whereas the compression rows use whichever form is current.
 */
#include "sha1_rows.h"

#include "bench_inputs.h"

#include "crypto/sha1.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>

namespace tv::bench {

namespace {

void HashOurs(benchmark::State& state, const Sha1Form* form, size_t length) {
    const Sha1Form* saved = Sha1ActiveForm.load();
    Sha1ActiveForm.store(form);
    uint8_t digest[20];
    // Starting and ending the hash are part of the timing. They weigh most on short input: 64
    // bytes fill one block, and the padding and length need a second, so two blocks are
    // compressed.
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

// Calls the form's compression directly for one block, with a schedule that outlives the loop and
// is not cleared between rounds. As in the row above, the hash runs on from one round to the next,
// so each result depends on the previous one.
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

} // namespace

void RegisterSha1Rows() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("sha1_1m/ours", HashOurs, &CurrentSha1Form(), size_t(1) << 20);
    RegisterBenchmark("sha1_1m/openssl", HashOpenSsl, size_t(1) << 20);
    RegisterBenchmark("sha1_64/ours", HashOurs, &CurrentSha1Form(), size_t(64));
    RegisterBenchmark("sha1_64/openssl", HashOpenSsl, size_t(64));
    RegisterBenchmark("compress/with_wipe", CompressWithWipe);
    RegisterBenchmark("compress/without_wipe", CompressWithoutWipe);
}

// Uses the name sha1_1m/openssl again. Medians are kept by name, so registering both sets in one
// process would let one result replace the other.
void RegisterPlainSha1Rows() {
    benchmark::RegisterBenchmark("sha1_1m/ours_plain", HashOurs, &Sha1PlainForm, size_t(1) << 20);
    benchmark::RegisterBenchmark("sha1_1m/openssl", HashOpenSsl, size_t(1) << 20);
}

} // namespace tv::bench
