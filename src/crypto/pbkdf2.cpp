// PBKDF2-HMAC-SHA-1. Every HMAC of a derivation is keyed with the same
// password, so the SHA-1 states after its inner and outer padded-key blocks
// are computed once per derivation and each HMAC continues from them: two
// compressions per iteration instead of four. The output blocks of one
// derivation are independent of each other, so they are computed two at a
// time with their compressions side by side. The output is the same.
#include "pbkdf2.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "byte_order.h"
#include "hmac_sha1.h"
#include "sha1.h"

#include <cstring>

namespace {

struct PadStates {
    uint32_t inner[5]; // after the key XOR 0x36 block
    uint32_t outer[5]; // after the key XOR 0x5C block
};

// One output block T(index) in the making.
struct Lane {
    uint32_t sum[5];     // U1 XOR ... XOR Uj, as big-endian words
    uint32_t hash[5];    // the running compression
    uint8_t message[64]; // Uj, then the padding of a 20-byte message behind a 64-byte pad
};

// Everything a derivation holds, wiped once when it ends.
struct Work {
    PadStates states;
    uint8_t pads[2][64];
    Sha1Context context;
    Lane lanes[2];
    Sha1Schedule schedules[2];
};

void ComputePadStates(const Sha1Form& form, const uint8_t* password, uint32_t passwordLength,
                      Work& work) {
    HmacInnerPad(password, passwordLength, work.pads[0]);
    for (int i = 0; i < 64; ++i) {
        work.pads[1][i] = work.pads[0][i] ^ HmacInnerToOuter;
    }
    std::memcpy(work.states.inner, Sha1InitialHash, sizeof Sha1InitialHash);
    std::memcpy(work.states.outer, Sha1InitialHash, sizeof Sha1InitialHash);
    form.compressPair(work.states.inner, work.pads[0], work.states.outer, work.pads[1],
                      work.schedules);
}

// A context that has taken in one padded-key block and stands at `state`.
void ContinueFrom(const uint32_t state[5], Sha1Context* context) {
    context->countLow = Sha1BlockSize;
    context->countHigh = 0;
    std::memcpy(context->hash, state, 5 * sizeof(uint32_t));
}

// U1 = HMAC(P, S || INT(index)), the one HMAC over a message of any length.
void FirstIteration(const PadStates& states, const uint8_t* salt, uint32_t saltLength,
                    uint8_t index, Sha1Context* context, Lane* lane) {
    const uint8_t blockIndex[4] = {0, 0, 0, index};
    ContinueFrom(states.inner, context);
    Sha1Update(salt, saltLength, context);
    Sha1Update(blockIndex, sizeof blockIndex, context);
    Sha1End(lane->message, context);
    ContinueFrom(states.outer, context);
    Sha1Update(lane->message, Sha1DigestSize, context);
    Sha1End(lane->message, context);
    for (int i = 0; i < 5; ++i) {
        lane->sum[i] = Load32Be(lane->message + 4 * i);
    }
    // From here every hashed message is 20 bytes behind a 64-byte pad: one
    // final block, padded once, 84 * 8 = 672 bits long.
    lane->message[Sha1DigestSize] = 0x80;
    std::memset(lane->message + Sha1DigestSize + 1, 0, 64 - Sha1DigestSize - 1);
    Store32Be(lane->message + 60, (Sha1BlockSize + Sha1DigestSize) * 8);
}

template <int Lanes>
inline void CompressLanes(const Sha1Form& form, Lane* lanes, Sha1Schedule* schedules) {
    if constexpr (Lanes == 2) {
        form.compressPair(lanes[0].hash, lanes[0].message, lanes[1].hash, lanes[1].message,
                          schedules);
    } else {
        form.compress(lanes[0].hash, lanes[0].message, 1, schedules);
    }
}

// Uj = HMAC(P, Uj-1) for j from 2 to the iteration count, XORed into each
// lane's sum.
template <int Lanes>
void LaterIterations(const Sha1Form& form, const PadStates& states, uint32_t iterations,
                     Lane* lanes, Sha1Schedule* schedules) {
    for (uint32_t iteration = 1; iteration < iterations; ++iteration) {
        for (int l = 0; l < Lanes; ++l) {
            std::memcpy(lanes[l].hash, states.inner, sizeof states.inner);
        }
        CompressLanes<Lanes>(form, lanes, schedules);
        for (int l = 0; l < Lanes; ++l) {
            Sha1StoreDigest(lanes[l].message, lanes[l].hash);
            std::memcpy(lanes[l].hash, states.outer, sizeof states.outer);
        }
        CompressLanes<Lanes>(form, lanes, schedules);
        for (int l = 0; l < Lanes; ++l) {
            Sha1StoreDigest(lanes[l].message, lanes[l].hash);
            for (int i = 0; i < 5; ++i) {
                lanes[l].sum[i] ^= lanes[l].hash[i];
            }
        }
    }
}

// T(first) to T(first + Lanes - 1) into `out`, `length` bytes in all: the
// last block is cut to the bytes still wanted.
template <int Lanes>
void Blocks(const Sha1Form& form, Work& work, const uint8_t* salt, uint32_t saltLength,
            uint32_t iterations, uint32_t first, uint8_t* out, uint32_t length) {
    for (int l = 0; l < Lanes; ++l) {
        FirstIteration(work.states, salt, saltLength, uint8_t(first + l), &work.context,
                       &work.lanes[l]);
    }
    LaterIterations<Lanes>(form, work.states, iterations, work.lanes, work.schedules);
    for (int l = 0; l < Lanes; ++l) {
        uint8_t* const digest = work.lanes[l].message;
        Sha1StoreDigest(digest, work.lanes[l].sum);
        const uint32_t wanted = length < Sha1DigestSize ? length : Sha1DigestSize;
        std::memcpy(out, digest, wanted);
        out += wanted;
        length -= wanted;
    }
}

// The output blocks from index `first` on, `length` bytes of them: in pairs
// while two or more are wanted, a last odd one alone.
void DeriveBlocks(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                  uint32_t saltLength, uint32_t iterations, uint32_t first, uint8_t* out,
                  uint32_t length) {
    Work work;
    ScopeExit wipe([&] {
        Wipe(&work, sizeof work);
        WipeStackBelow();
    });
    const Sha1Form& form = CurrentSha1Form();
    ComputePadStates(form, password, passwordLength, work);
    while (length > Sha1DigestSize) {
        const uint32_t part = length < 2 * Sha1DigestSize ? length : 2 * Sha1DigestSize;
        Blocks<2>(form, work, salt, saltLength, iterations, first, out, part);
        out += part;
        length -= part;
        first += 2;
    }
    if (length != 0) {
        Blocks<1>(form, work, salt, saltLength, iterations, first, out, length);
    }
}

} // namespace

void Pbkdf2Block(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                 uint32_t saltLength, uint32_t iterations, uint8_t block[20], uint8_t index) {
    DeriveBlocks(password, passwordLength, salt, saltLength, iterations, index, block,
                 Sha1DigestSize);
}

void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                    uint32_t saltLength, uint32_t iterations, uint8_t* key, uint32_t keyLength) {
    DeriveBlocks(password, passwordLength, salt, saltLength, iterations, 1, key, keyLength);
}
