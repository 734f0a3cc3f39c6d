// The table form of AES: every round is four 32-bit table lookups per
// column, and every key setup and block operation is straight-line code.
#include "aes_table.h"

#include "../base/wipe.h"
#include "aes_lookup_tables.h"
#include "byte_order.h"

#include <cstring>
#include <utility>

namespace {

inline uint32_t SubWord(uint32_t w) {
    const auto& L = AesForwardLast.t;
    return L[0][w & 0xFF] ^ L[1][(w >> 8) & 0xFF] ^ L[2][(w >> 16) & 0xFF] ^ L[3][w >> 24];
}

// SubWord(RotWord(w)); on a little-endian word RotWord is a right rotation by 8.
inline uint32_t SubRotWord(uint32_t w) {
    const auto& L = AesForwardLast.t;
    return L[0][(w >> 8) & 0xFF] ^ L[1][(w >> 16) & 0xFF] ^ L[2][w >> 24] ^ L[3][w & 0xFF];
}

inline uint32_t InvMixColumn(uint32_t w) {
    const auto& C = AesInverseColumns.t;
    return C[0][w & 0xFF] ^ C[1][(w >> 8) & 0xFF] ^ C[2][(w >> 16) & 0xFF] ^ C[3][w >> 24];
}

inline void LoadKeyWords(const uint8_t* key, uint32_t* w, int count) {
    std::memcpy(w, key, 4 * size_t(count));
}

// One step of the FIPS-197 expansion per round constant; the steps of the
// 24- and 32-byte expansions that reach past the last round key are cut short.
#define TV_STEP4(i, nk, rc)                                                                        \
    w[i] = w[i - nk] ^ SubRotWord(w[i - 1]) ^ (rc);                                                \
    w[i + 1] = w[i + 1 - nk] ^ w[i];                                                               \
    w[i + 2] = w[i + 2 - nk] ^ w[i + 1];                                                           \
    w[i + 3] = w[i + 3 - nk] ^ w[i + 2];

#define TV_STEP192(i, rc)                                                                          \
    TV_STEP4(i, 6, rc)                                                                             \
    w[i + 4] = w[i - 2] ^ w[i + 3];                                                                \
    w[i + 5] = w[i - 1] ^ w[i + 4];

#define TV_STEP256(i, rc)                                                                          \
    TV_STEP4(i, 8, rc)                                                                             \
    w[i + 4] = w[i - 4] ^ SubWord(w[i + 3]);                                                       \
    w[i + 5] = w[i - 3] ^ w[i + 4];                                                                \
    w[i + 6] = w[i - 2] ^ w[i + 5];                                                                \
    w[i + 7] = w[i - 1] ^ w[i + 6];

// 44 words.
inline void Expand128(const uint8_t* key, uint32_t* w) {
    LoadKeyWords(key, w, 4);
    TV_STEP4(4, 4, 0x01)
    TV_STEP4(8, 4, 0x02)
    TV_STEP4(12, 4, 0x04)
    TV_STEP4(16, 4, 0x08)
    TV_STEP4(20, 4, 0x10)
    TV_STEP4(24, 4, 0x20)
    TV_STEP4(28, 4, 0x40)
    TV_STEP4(32, 4, 0x80)
    TV_STEP4(36, 4, 0x1B)
    TV_STEP4(40, 4, 0x36)
}

// 52 words.
inline void Expand192(const uint8_t* key, uint32_t* w) {
    LoadKeyWords(key, w, 6);
    TV_STEP192(6, 0x01)
    TV_STEP192(12, 0x02)
    TV_STEP192(18, 0x04)
    TV_STEP192(24, 0x08)
    TV_STEP192(30, 0x10)
    TV_STEP192(36, 0x20)
    TV_STEP192(42, 0x40)
    TV_STEP4(48, 6, 0x80)
}

// 60 words.
inline void Expand256(const uint8_t* key, uint32_t* w) {
    LoadKeyWords(key, w, 8);
    TV_STEP256(8, 0x01)
    TV_STEP256(16, 0x02)
    TV_STEP256(24, 0x04)
    TV_STEP256(32, 0x08)
    TV_STEP256(40, 0x10)
    TV_STEP256(48, 0x20)
    TV_STEP4(56, 8, 0x40)
}

#undef TV_STEP4
#undef TV_STEP192
#undef TV_STEP256

inline void StoreRoundInfo(uint8_t* out, uint32_t rounds) {
    Store32Le(out + AesRoundInfoOffset, AesRoundInfo(rounds));
}

template <uint32_t Rounds> inline void StoreEncryption(const uint32_t* w, uint8_t* out) {
    std::memcpy(out, w, AesRoundKeyOffset(Rounds + 1));
    StoreRoundInfo(out, Rounds);
}

inline void StoreRoundKey(uint8_t* out, const uint32_t* words) {
    std::memcpy(out, words, AesRoundKeySize);
}

inline void StoreInvMixRoundKey(uint8_t* out, const uint32_t* words) {
    Store32Le(out, InvMixColumn(words[0]));
    Store32Le(out + 4, InvMixColumn(words[1]));
    Store32Le(out + 8, InvMixColumn(words[2]));
    Store32Le(out + 12, InvMixColumn(words[3]));
}

// The equivalent inverse cipher's round keys in reverse order, so that
// decryption walks its schedule from the front. The fold expands to one
// store per inner round key: no loop.
template <uint32_t Rounds, size_t... Inner>
inline void StoreDecryptionRounds(const uint32_t* w, uint8_t* out, std::index_sequence<Inner...>) {
    StoreRoundKey(out, w + 4 * Rounds);
    (StoreInvMixRoundKey(out + AesRoundKeyOffset(Inner + 1), w + 4 * (Rounds - 1 - Inner)), ...);
    StoreRoundKey(out + AesRoundKeyOffset(Rounds), w);
}

template <uint32_t Rounds> inline void StoreDecryption(const uint32_t* w, uint8_t* out) {
    StoreDecryptionRounds<Rounds>(w, out, std::make_index_sequence<Rounds - 1>{});
    StoreRoundInfo(out, Rounds);
}

template <void (*Expand)(const uint8_t*, uint32_t*), uint32_t Rounds, bool Decrypt>
void SetKey(const uint8_t* key, AesKeySchedule* schedule) {
    uint32_t w[60];
    Expand(key, w);
    if constexpr (Decrypt) {
        StoreDecryption<Rounds>(w, ScheduleBytes(schedule));
    } else {
        StoreEncryption<Rounds>(w, ScheduleBytes(schedule));
    }
    Wipe(w, sizeof w);
}

template <bool Decrypt>
uint32_t SetKeyForLength(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    switch (AesRoundsForKeyLength(keyLength)) {
    case 10:
        SetKey<Expand128, 10, Decrypt>(key, schedule);
        return 0;
    case 12:
        SetKey<Expand192, 12, Decrypt>(key, schedule);
        return 0;
    case 14:
        SetKey<Expand256, 14, Decrypt>(key, schedule);
        return 0;
    default:
        return 1;
    }
}

struct BlockState {
    uint32_t c0, c1, c2, c3;
};

// Column c takes byte k from column (c + k) mod 4 when encrypting and from
// (c - k) mod 4 when decrypting.
inline uint32_t Column(const AesTableSet& tables, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                       const uint8_t* roundKey) {
    const auto& T = tables.t;
    return T[0][a & 0xFF] ^ T[1][(b >> 8) & 0xFF] ^ T[2][(c >> 16) & 0xFF] ^ T[3][d >> 24] ^
           Load32Le(roundKey);
}

template <bool Decrypt>
[[gnu::always_inline]] inline BlockState Round(const AesTableSet& tables, const BlockState& s,
                                               const uint8_t* roundKey) {
    if constexpr (Decrypt) {
        return {Column(tables, s.c0, s.c3, s.c2, s.c1, roundKey),
                Column(tables, s.c1, s.c0, s.c3, s.c2, roundKey + 4),
                Column(tables, s.c2, s.c1, s.c0, s.c3, roundKey + 8),
                Column(tables, s.c3, s.c2, s.c1, s.c0, roundKey + 12)};
    } else {
        return {Column(tables, s.c0, s.c1, s.c2, s.c3, roundKey),
                Column(tables, s.c1, s.c2, s.c3, s.c0, roundKey + 4),
                Column(tables, s.c2, s.c3, s.c0, s.c1, roundKey + 8),
                Column(tables, s.c3, s.c0, s.c1, s.c2, roundKey + 12)};
    }
}

// The full rounds common to every key size, then the last round; `k` is
// the round key before the first of them. The fold expands to straight-line
// code.
template <bool Decrypt, size_t... Common>
[[gnu::always_inline]] inline BlockState
CommonRounds(const AesTableSet& round, const AesTableSet& last, BlockState s, const uint8_t* k,
             std::index_sequence<Common...>) {
    ((s = Round<Decrypt>(round, s, k + AesRoundKeyOffset(Common + 1))), ...);
    return Round<Decrypt>(last, s, k + AesRoundKeyOffset(AesMinRounds));
}

// Rounds are addressed relative to k = schedule + 16 * (Nr - 10): the two
// rounds only 14-round keys have, the two that 12- and 14-round keys have,
// then the nine rounds common to all and the last round, straight through.
template <bool Decrypt>
[[gnu::always_inline]] inline uint32_t TableBlock(const AesTableSet& round, const AesTableSet& last,
                                                  const uint8_t* in, uint8_t* out,
                                                  const AesKeySchedule* schedule) {
    const uint8_t* const rk = ScheduleBytes(schedule);
    const uint8_t roundInfo = rk[AesRoundInfoOffset];
    if (!AesIsValidRoundInfo(roundInfo)) {
        return 1;
    }
    const uint8_t* const k = rk + (roundInfo - AesRoundInfo(AesMinRounds));
    BlockState s{Load32Le(in) ^ Load32Le(rk), Load32Le(in + 4) ^ Load32Le(rk + 4),
                 Load32Le(in + 8) ^ Load32Le(rk + 8), Load32Le(in + 12) ^ Load32Le(rk + 12)};
    if (roundInfo == AesRoundInfo(14)) {
        s = Round<Decrypt>(round, s, k - AesRoundKeyOffset(3));
        s = Round<Decrypt>(round, s, k - AesRoundKeyOffset(2));
    }
    if (roundInfo >= AesRoundInfo(12)) {
        s = Round<Decrypt>(round, s, k - AesRoundKeyOffset(1));
        s = Round<Decrypt>(round, s, k);
    }
    s = CommonRounds<Decrypt>(round, last, s, k, std::make_index_sequence<AesMinRounds - 1>{});
    Store32Le(out, s.c0);
    Store32Le(out + 4, s.c1);
    Store32Le(out + 8, s.c2);
    Store32Le(out + 12, s.c3);
    return 0;
}

} // namespace

uint32_t AesTableSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return SetKeyForLength<false>(key, keyLength, schedule);
}

uint32_t AesTableSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return SetKeyForLength<true>(key, keyLength, schedule);
}

uint32_t AesTableEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    return TableBlock<false>(AesForwardRound, AesForwardLast, in, out, schedule);
}

uint32_t AesTableDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    return TableBlock<true>(AesInverseRound, AesInverseLast, in, out, schedule);
}
