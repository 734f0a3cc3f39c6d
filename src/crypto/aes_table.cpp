// The table form of AES: every round is four 32-bit table lookups per
// column, and every key setup and block operation is straight-line code.
#include "aes_table.h"

#include "aes_tables.h"
#include "byte_order.h"
#include "wipe.h"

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
    Store32Le(out + AesRoundInfoOffset, 16 * rounds);
}

template <uint32_t Rounds> inline void StoreEncryption(const uint32_t* w, uint8_t* out) {
    std::memcpy(out, w, 16 * (Rounds + 1));
    StoreRoundInfo(out, Rounds);
}

inline void StoreRoundKey(uint8_t* out, const uint32_t* words) {
    std::memcpy(out, words, 16);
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
    (StoreInvMixRoundKey(out + 16 * (Inner + 1), w + 4 * (Rounds - 1 - Inner)), ...);
    StoreRoundKey(out + 16 * Rounds, w);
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
    switch (keyLength) {
    case 16:
    case 128:
        SetKey<Expand128, 10, Decrypt>(key, schedule);
        return 0;
    case 24:
    case 192:
        SetKey<Expand192, 12, Decrypt>(key, schedule);
        return 0;
    case 32:
    case 256:
        SetKey<Expand256, 14, Decrypt>(key, schedule);
        return 0;
    default:
        return 1;
    }
}

// One full round: column c takes byte k from column (c + k) mod 4 when
// encrypting and from (c - k) mod 4 when decrypting.
#define TV_COLUMN(T, a, b, c, d, k)                                                                \
    (T[0][(a)&0xFF] ^ T[1][((b) >> 8) & 0xFF] ^ T[2][((c) >> 16) & 0xFF] ^ T[3][(d) >> 24] ^       \
     Load32Le(k))

#define TV_ENC_ROUND(T, d, s, k)                                                                   \
    d##0 = TV_COLUMN(T, s##0, s##1, s##2, s##3, (k));                                              \
    d##1 = TV_COLUMN(T, s##1, s##2, s##3, s##0, (k) + 4);                                          \
    d##2 = TV_COLUMN(T, s##2, s##3, s##0, s##1, (k) + 8);                                          \
    d##3 = TV_COLUMN(T, s##3, s##0, s##1, s##2, (k) + 12);

#define TV_DEC_ROUND(T, d, s, k)                                                                   \
    d##0 = TV_COLUMN(T, s##0, s##3, s##2, s##1, (k));                                              \
    d##1 = TV_COLUMN(T, s##1, s##0, s##3, s##2, (k) + 4);                                          \
    d##2 = TV_COLUMN(T, s##2, s##1, s##0, s##3, (k) + 8);                                          \
    d##3 = TV_COLUMN(T, s##3, s##2, s##1, s##0, (k) + 12);

// Rounds are addressed relative to k = schedule + 16 * (Nr - 10): the two
// rounds only 14-round keys have, the two that 12- and 14-round keys have,
// then the nine rounds common to all and the last round, straight through.
#define TV_BLOCK(ROUND, RoundTables, LastTables)                                                   \
    const uint8_t* const rk = ScheduleBytes(schedule);                                             \
    const uint8_t roundInfo = rk[AesRoundInfoOffset];                                              \
    if (roundInfo != 160 && roundInfo != 192 && roundInfo != 224) {                                \
        return 1;                                                                                  \
    }                                                                                              \
    const auto& R = RoundTables.t;                                                                 \
    const auto& L = LastTables.t;                                                                  \
    const uint8_t* const k = rk + (roundInfo - 160);                                               \
    uint32_t s0 = Load32Le(in) ^ Load32Le(rk);                                                     \
    uint32_t s1 = Load32Le(in + 4) ^ Load32Le(rk + 4);                                             \
    uint32_t s2 = Load32Le(in + 8) ^ Load32Le(rk + 8);                                             \
    uint32_t s3 = Load32Le(in + 12) ^ Load32Le(rk + 12);                                           \
    uint32_t t0, t1, t2, t3;                                                                       \
    if (roundInfo == 224) {                                                                        \
        ROUND(R, t, s, k - 48)                                                                     \
        ROUND(R, s, t, k - 32)                                                                     \
    }                                                                                              \
    if (roundInfo >= 192) {                                                                        \
        ROUND(R, t, s, k - 16)                                                                     \
        ROUND(R, s, t, k)                                                                          \
    }                                                                                              \
    ROUND(R, t, s, k + 16)                                                                         \
    ROUND(R, s, t, k + 32)                                                                         \
    ROUND(R, t, s, k + 48)                                                                         \
    ROUND(R, s, t, k + 64)                                                                         \
    ROUND(R, t, s, k + 80)                                                                         \
    ROUND(R, s, t, k + 96)                                                                         \
    ROUND(R, t, s, k + 112)                                                                        \
    ROUND(R, s, t, k + 128)                                                                        \
    ROUND(R, t, s, k + 144)                                                                        \
    ROUND(L, s, t, k + 160)                                                                        \
    Store32Le(out, s0);                                                                            \
    Store32Le(out + 4, s1);                                                                        \
    Store32Le(out + 8, s2);                                                                        \
    Store32Le(out + 12, s3);                                                                       \
    return 0;

} // namespace

uint32_t AesTableSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return SetKeyForLength<false>(key, keyLength, schedule);
}

uint32_t AesTableSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return SetKeyForLength<true>(key, keyLength, schedule);
}

uint32_t AesTableEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule){
    TV_BLOCK(TV_ENC_ROUND, AesForwardRound, AesForwardLast)}

uint32_t AesTableDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    TV_BLOCK(TV_DEC_ROUND, AesInverseRound, AesInverseLast)
}
