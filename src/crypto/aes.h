// AES (FIPS-197): the key schedule record, the form record that holds one
// implementation's operations, and the four entry points through which the
// rest of the library reaches the cipher. The entry points call the active
// form, which starts as the table form; SelectAesForm may make it the
// processor form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// One expanded key for one direction. Packed so that a schedule may lie at
// any byte address (inside a cipher context it starts two bytes in).
struct __attribute__((packed)) AesKeySchedule {
    uint32_t roundKeys[70];
    uint32_t roundInfo; // 16 x rounds: 160, 192 or 224
};
static_assert(sizeof(AesKeySchedule) == 284, "AesKeySchedule is 284 bytes");
static_assert(offsetof(AesKeySchedule, roundInfo) == 280, "roundInfo follows 70 words");

// Both forms address a schedule as bytes: round key r at byte 16r, the round
// information at byte 280, whatever the schedule's alignment.
constexpr size_t AesRoundInfoOffset = offsetof(AesKeySchedule, roundInfo);
constexpr size_t AesRoundKeySize = 16;
constexpr size_t AesRoundKeyOffset(uint32_t round) {
    return AesRoundKeySize * round;
}
// roundInfo is 16 x the number of rounds, which is also the byte offset of
// the last round key.
constexpr uint32_t AesRoundInfo(uint32_t rounds) {
    return uint32_t(AesRoundKeyOffset(rounds));
}
constexpr uint32_t AesMinRounds = 10; // the round count every key size has
constexpr bool AesIsValidRoundInfo(uint8_t roundInfo) {
    return roundInfo == AesRoundInfo(10) || roundInfo == AesRoundInfo(12) ||
           roundInfo == AesRoundInfo(14);
}

// The number of rounds for a key length in bytes (16, 24, 32) or bits (128,
// 192, 256): 10, 12 or 14; 0 for a length the cipher does not take.
constexpr uint32_t AesRoundsForKeyLength(uint32_t keyLength) {
    switch (keyLength) {
    case 16:
    case 128:
        return 10;
    case 24:
    case 192:
        return 12;
    case 32:
    case 256:
        return 14;
    default:
        return 0;
    }
}
inline uint8_t* ScheduleBytes(AesKeySchedule* schedule) {
    return reinterpret_cast<uint8_t*>(schedule);
}
inline const uint8_t* ScheduleBytes(const AesKeySchedule* schedule) {
    return reinterpret_cast<const uint8_t*>(schedule);
}

// keyLength in bytes (16, 24, 32) or bits (128, 192, 256). Result 0, or 1
// for a length the cipher does not take.
using AesSetKeyFunction = uint32_t (*)(const uint8_t* key, uint32_t keyLength,
                                       AesKeySchedule* schedule);
// in and out are 16-byte blocks and may be the same. Result 0, or 1 when
// the schedule's round information is not valid (out untouched).
using AesBlockFunction = uint32_t (*)(const uint8_t* in, uint8_t* out,
                                      const AesKeySchedule* schedule);

// The counter-whitened mode over `blocks` whole 16-byte blocks in place, block
// i at counter + i, under one schedule of the direction; a form's own run of
// many blocks.
using AesWhitenedRunFunction = void (*)(uint8_t* data, size_t blocks, uint64_t counter,
                                        const AesKeySchedule* schedule);

// One implementation of AES: its four operations and its run of the
// whitened mode. A schedule serves only the form that built it.
struct AesForm {
    const char* name;
    AesSetKeyFunction setEncryptKey;
    AesSetKeyFunction setDecryptKey;
    AesBlockFunction encryptBlock;
    AesBlockFunction decryptBlock;
    AesWhitenedRunFunction whitenedEncrypt;
    AesWhitenedRunFunction whitenedDecrypt;
    bool processor; // runs only where ProcessorHasAes
};

// The one process-wide choice: the four entry points are calls through it,
// so a reader sees one form's operations, never a mix. Every store writes
// the same value on a given processor and the form is settled before any
// schedule is built, so relaxed loads and stores are enough; callers load
// afresh for each call.
extern std::atomic<const AesForm*> AesActiveForm;

inline const AesForm& CurrentAesForm() {
    return *AesActiveForm.load(std::memory_order_relaxed);
}

inline uint32_t AesSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return CurrentAesForm().setEncryptKey(key, keyLength, schedule);
}
// Builds the active form's decryption schedule; the processor form reads the
// encryption schedule that lies directly in front of `schedule`.
inline uint32_t AesSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule) {
    return CurrentAesForm().setDecryptKey(key, keyLength, schedule);
}
inline uint32_t AesEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    return CurrentAesForm().encryptBlock(in, out, schedule);
}
inline uint32_t AesDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule) {
    return CurrentAesForm().decryptBlock(in, out, schedule);
}
