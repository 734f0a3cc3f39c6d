// The processor form of AES. This file alone is compiled for the AES
// instruction set extension, so the rest of the library runs on any x86-64;
// nothing here may run unless HasAesInstructions said yes. Schedules and
// blocks may lie at any byte address: all 16-byte loads and stores are
// unaligned.
#include "aes_ni.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"

#include "byte_order.h"

#include <cstddef>
#include <immintrin.h>

#ifndef __AES__
#error "aes_ni.cpp must be compiled with the AES instructions enabled (-maes)"
#endif

namespace {

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// w[i..i+3] of one step from w[i-Nk..i-Nk+3] and the broadcast t word.
inline __m128i Chain(__m128i previous, __m128i t) {
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
    previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 8));
    return _mm_xor_si128(previous, t);
}

// Round constants must be immediates, hence macros for the steps.
#define TV_STEP128(offset, rc)                                                                     \
    k = Chain(k, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, rc), 0xFF));                       \
    Store(out + (offset), k);

// Six words per step: four in `low`, two in the low half of `high`.
#define TV_STEP192(offset, rc)                                                                     \
    low = Chain(low, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(high, rc), 0x55));                \
    high =                                                                                         \
        _mm_xor_si128(_mm_xor_si128(high, _mm_slli_si128(high, 4)), _mm_shuffle_epi32(low, 0xFF)); \
    Store(out + (offset), low);                                                                    \
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (offset) + 16), high);

// Eight words per step; the fifth takes SubWord alone (round constant 0).
#define TV_STEP256(offset, rc)                                                                     \
    low = Chain(low, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(high, rc), 0xFF));                \
    Store(out + (offset), low);                                                                    \
    high = Chain(high, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(low, 0), 0xAA));                \
    Store(out + (offset) + 16, high);

// 44 words.
void SetEncryptKey128(const uint8_t* key, uint8_t* out) {
    Store32Le(out + AesRoundInfoOffset, AesRoundInfo(10));
    __m128i k = Load(key);
    Store(out, k);
    TV_STEP128(16, 0x01)
    TV_STEP128(32, 0x02)
    TV_STEP128(48, 0x04)
    TV_STEP128(64, 0x08)
    TV_STEP128(80, 0x10)
    TV_STEP128(96, 0x20)
    TV_STEP128(112, 0x40)
    TV_STEP128(128, 0x80)
    TV_STEP128(144, 0x1B)
    TV_STEP128(160, 0x36)
}

// 54 words: the last step runs whole, two words past round key 12.
void SetEncryptKey192(const uint8_t* key, uint8_t* out) {
    Store32Le(out + AesRoundInfoOffset, AesRoundInfo(12));
    __m128i low = Load(key);
    __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
    Store(out, low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
    TV_STEP192(24, 0x01)
    TV_STEP192(48, 0x02)
    TV_STEP192(72, 0x04)
    TV_STEP192(96, 0x08)
    TV_STEP192(120, 0x10)
    TV_STEP192(144, 0x20)
    TV_STEP192(168, 0x40)
    TV_STEP192(192, 0x80)
}

// 64 words: the last step runs whole, four words past round key 14.
void SetEncryptKey256(const uint8_t* key, uint8_t* out) {
    Store32Le(out + AesRoundInfoOffset, AesRoundInfo(14));
    __m128i low = Load(key);
    __m128i high = Load(key + 16);
    Store(out, low);
    Store(out + 16, high);
    TV_STEP256(32, 0x01)
    TV_STEP256(64, 0x02)
    TV_STEP256(96, 0x04)
    TV_STEP256(128, 0x08)
    TV_STEP256(160, 0x10)
    TV_STEP256(192, 0x20)
    TV_STEP256(224, 0x40)
}

#undef TV_STEP128
#undef TV_STEP192
#undef TV_STEP256

inline void InvMixRoundKey(uint8_t* out, const uint8_t* encryption, int round) {
    Store(out + AesRoundKeyOffset(round),
          _mm_aesimc_si128(Load(encryption + AesRoundKeyOffset(round))));
}

} // namespace

uint32_t AesNiSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    switch (AesRoundsForKeyLength(keyLength)) {
    case 10:
        SetEncryptKey128(key, ScheduleBytes(schedule));
        return 0;
    case 12:
        SetEncryptKey192(key, ScheduleBytes(schedule));
        return 0;
    case 14:
        SetEncryptKey256(key, ScheduleBytes(schedule));
        return 0;
    default:
        return 1;
    }
}

uint32_t AesNiSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    const uint32_t rounds = AesRoundsForKeyLength(keyLength);
    if (rounds == 0) {
        return 1;
    }
    // The encryption schedule of the key, made here and wiped: the
    // equivalent inverse cipher keeps its round order.
    AesKeySchedule encryptionSchedule;
    AesNiSetEncryptKey(key, keyLength, &encryptionSchedule);
    ScopeExit wipe([&] { WipeObject(encryptionSchedule); });
    // Read back from memory: no register keeps the key from the expansion.
    __asm__ __volatile__("" ::: "memory");
    const uint8_t* const encryption = ScheduleBytes(&encryptionSchedule);
    uint8_t* const out = ScheduleBytes(schedule);
    Store32Le(out + AesRoundInfoOffset, AesRoundInfo(rounds));
    Store(out, Load(encryption));
    switch (rounds) {
    case 14:
        InvMixRoundKey(out, encryption, 13);
        InvMixRoundKey(out, encryption, 12);
        [[fallthrough]];
    case 12:
        InvMixRoundKey(out, encryption, 11);
        InvMixRoundKey(out, encryption, 10);
        [[fallthrough]];
    default:
        InvMixRoundKey(out, encryption, 9);
        InvMixRoundKey(out, encryption, 8);
        InvMixRoundKey(out, encryption, 7);
        InvMixRoundKey(out, encryption, 6);
        InvMixRoundKey(out, encryption, 5);
        InvMixRoundKey(out, encryption, 4);
        InvMixRoundKey(out, encryption, 3);
        InvMixRoundKey(out, encryption, 2);
        InvMixRoundKey(out, encryption, 1);
    }
    Store(out + AesRoundKeyOffset(rounds), Load(encryption + AesRoundKeyOffset(rounds)));
    return 0;
}

// The last round key lies at the byte offset that roundInfo gives; the
// round count is tested once, by the switch, and the extra rounds of the
// longer keys fall through into the ten that every key size has.
uint32_t AesNiEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    const uint8_t* const rk = ScheduleBytes(schedule);
    const uint8_t roundInfo = rk[AesRoundInfoOffset];
    const uint8_t* const last = rk + roundInfo;
    __m128i s = _mm_xor_si128(Load(in), Load(rk));
    switch (roundInfo) {
    case AesRoundInfo(14):
        s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(13)));
        s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(12)));
        [[fallthrough]];
    case AesRoundInfo(12):
        s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(11)));
        s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(10)));
        [[fallthrough]];
    case AesRoundInfo(10):
        break;
    default:
        return 1;
    }
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(9)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(8)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(7)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(6)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(5)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(4)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(3)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(2)));
    s = _mm_aesenc_si128(s, Load(last - AesRoundKeyOffset(1)));
    Store(out, _mm_aesenclast_si128(s, Load(last)));
    return 0;
}

uint32_t AesNiDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    const uint8_t* const rk = ScheduleBytes(schedule);
    const uint8_t roundInfo = rk[AesRoundInfoOffset];
    __m128i s = _mm_xor_si128(Load(in), Load(rk + roundInfo));
    switch (roundInfo) {
    case AesRoundInfo(14):
        s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(13)));
        s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(12)));
        [[fallthrough]];
    case AesRoundInfo(12):
        s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(11)));
        s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(10)));
        [[fallthrough]];
    case AesRoundInfo(10):
        break;
    default:
        return 1;
    }
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(9)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(8)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(7)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(6)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(5)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(4)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(3)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(2)));
    s = _mm_aesdec_si128(s, Load(rk + AesRoundKeyOffset(1)));
    Store(out, _mm_aesdeclast_si128(s, Load(rk)));
    return 0;
}
