// The whitened mode over a run of blocks in the processor form, eight blocks
// at a time so that the AES units work on independent blocks back to back.
// Compiled alone for the AES instructions, like aes_ni.cpp; nothing here may
// run unless the processor has them.
#include "aes_ni.h"

#include "../base/wipe.h"

#include <immintrin.h>

#ifndef __AES__
#error "aes_ni_whitened.cpp must be compiled with the AES instructions enabled (-maes)"
#endif

namespace {

constexpr size_t Lanes = 8;
constexpr int MaxRounds = 14;

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Round keys in the order they are applied. The processor form's decryption
// schedule is applied from its last round key down to its first.
template <int Rounds, bool Decrypt>
void RoundKeys(const AesKeySchedule* schedule, __m128i keys[Rounds + 1]) {
    const uint8_t* const bytes = ScheduleBytes(schedule);
    for (int r = 0; r <= Rounds; ++r) {
        keys[r] = Load(bytes + AesRoundKeyOffset(Decrypt ? Rounds - r : r));
    }
}

template <bool Decrypt> inline __m128i Round(__m128i state, __m128i key) {
    return Decrypt ? _mm_aesdec_si128(state, key) : _mm_aesenc_si128(state, key);
}
template <bool Decrypt> inline __m128i LastRound(__m128i state, __m128i key) {
    return Decrypt ? _mm_aesdeclast_si128(state, key) : _mm_aesenclast_si128(state, key);
}

template <int Rounds, bool Decrypt>
void Transform(uint8_t* data, size_t blocks, uint64_t counter, const AesKeySchedule* schedule) {
    __m128i keys[MaxRounds + 1];
    RoundKeys<Rounds, Decrypt>(schedule, keys);
    // Whitening of counter t: t in the low word, t + 1 in the high word;
    // adding one to both words steps to the next block, modulo 2^64.
    __m128i whitening = _mm_set_epi64x(int64_t(counter + 1), int64_t(counter));
    const __m128i step = _mm_set_epi64x(1, 1);

    size_t i = 0;
    for (; i + Lanes <= blocks; i += Lanes) {
        uint8_t* const run = data + 16 * i;
        __m128i w[Lanes];
        __m128i s[Lanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < Lanes; ++j) {
            w[j] = whitening;
            whitening = _mm_add_epi64(whitening, step);
            s[j] = _mm_xor_si128(_mm_xor_si128(Load(run + 16 * j), w[j]), keys[0]);
        }
#pragma GCC unroll 13
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < Lanes; ++j) {
                s[j] = Round<Decrypt>(s[j], keys[r]);
            }
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < Lanes; ++j) {
            Store(run + 16 * j, _mm_xor_si128(LastRound<Decrypt>(s[j], keys[Rounds]), w[j]));
        }
    }
    for (; i < blocks; ++i) {
        uint8_t* const block = data + 16 * i;
        __m128i s = _mm_xor_si128(_mm_xor_si128(Load(block), whitening), keys[0]);
        for (int r = 1; r < Rounds; ++r) {
            s = Round<Decrypt>(s, keys[r]);
        }
        Store(block, _mm_xor_si128(LastRound<Decrypt>(s, keys[Rounds]), whitening));
        whitening = _mm_add_epi64(whitening, step);
    }
    Wipe(keys, sizeof(keys)); // copies of the schedule
}

// The round count from the schedule, as the block operations take it; a
// schedule without valid round information leaves the data as it is, as
// the block-at-a-time mode does.
template <bool Decrypt>
void Run(uint8_t* data, size_t blocks, uint64_t counter, const AesKeySchedule* schedule) {
    switch (ScheduleBytes(schedule)[AesRoundInfoOffset]) {
    case AesRoundInfo(14):
        Transform<14, Decrypt>(data, blocks, counter, schedule);
        break;
    case AesRoundInfo(12):
        Transform<12, Decrypt>(data, blocks, counter, schedule);
        break;
    case AesRoundInfo(10):
        Transform<10, Decrypt>(data, blocks, counter, schedule);
        break;
    default:
        break;
    }
}

} // namespace

void AesNiWhitenedEncrypt(uint8_t* data, size_t blocks, uint64_t counter,
                          const AesKeySchedule* schedule) {
    Run<false>(data, blocks, counter, schedule);
}

void AesNiWhitenedDecrypt(uint8_t* data, size_t blocks, uint64_t counter,
                          const AesKeySchedule* schedule) {
    Run<true>(data, blocks, counter, schedule);
}
