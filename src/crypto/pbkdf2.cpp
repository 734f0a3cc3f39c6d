// PBKDF2-HMAC-SHA-1. Every HMAC of a derivation is keyed with the same
// password, so the SHA-1 states after its inner and outer padded-key blocks
// are computed once per derivation and each HMAC continues from them: two
// compressions per iteration instead of four, with the same output.
#include "pbkdf2.h"

#include "byte_order.h"
#include "hmac_sha1.h"
#include "sha1.h"
#include "wipe.h"

#include <cstring>

namespace {

struct PadStates {
    uint32_t inner[5]; // after the key XOR 0x36 block
    uint32_t outer[5]; // after the key XOR 0x5C block
};

void ComputePadStates(const uint8_t* password, uint32_t passwordLength, PadStates* states) {
    uint8_t pad[64];
    uint32_t schedule[80];
    ScopeExit wipe([&] {
        Wipe(pad, sizeof pad);
        Wipe(schedule, sizeof schedule);
    });
    HmacInnerPad(password, passwordLength, pad);
    std::memcpy(states->inner, Sha1InitialHash, sizeof Sha1InitialHash);
    Sha1CompressBlock(states->inner, pad, schedule);
    for (uint8_t& b : pad) {
        b ^= HmacInnerToOuter;
    }
    std::memcpy(states->outer, Sha1InitialHash, sizeof Sha1InitialHash);
    Sha1CompressBlock(states->outer, pad, schedule);
}

// A context that has taken in one padded-key block and stands at `state`.
void ContinueFrom(const uint32_t state[5], Sha1Context* context) {
    context->countLow = 64;
    context->countHigh = 0;
    std::memcpy(context->hash, state, 5 * sizeof(uint32_t));
}

// T(index) = U1 XOR ... XOR Uc, with U1 = HMAC(P, S || INT(index)) and
// Uj = HMAC(P, Uj-1).
void BlockFromStates(const PadStates& states, const uint8_t* salt, uint32_t saltLength,
                     uint32_t iterations, uint8_t block[20], uint8_t index) {
    Sha1Context context;
    uint8_t message[64];
    uint32_t hash[5];
    uint32_t schedule[80];
    ScopeExit wipe([&] {
        Wipe(&context, sizeof context);
        Wipe(message, sizeof message);
        Wipe(hash, sizeof hash);
        Wipe(schedule, sizeof schedule);
    });

    const uint8_t blockIndex[4] = {0, 0, 0, index};
    ContinueFrom(states.inner, &context);
    Sha1Update(salt, saltLength, &context);
    Sha1Update(blockIndex, sizeof blockIndex, &context);
    Sha1End(message, &context);
    ContinueFrom(states.outer, &context);
    Sha1Update(message, 20, &context);
    Sha1End(message, &context);
    std::memcpy(block, message, 20);

    // From here every hashed message is 20 bytes behind a 64-byte pad: one
    // final block, padded once, 84 * 8 = 672 bits long.
    message[20] = 0x80;
    std::memset(message + 21, 0, 64 - 21);
    Store32Be(message + 60, 84 * 8);
    for (uint32_t iteration = 1; iteration < iterations; ++iteration) {
        std::memcpy(hash, states.inner, sizeof hash);
        Sha1CompressBlock(hash, message, schedule);
        Sha1StoreDigest(message, hash);
        std::memcpy(hash, states.outer, sizeof hash);
        Sha1CompressBlock(hash, message, schedule);
        Sha1StoreDigest(message, hash);
        for (int i = 0; i < 20; ++i) {
            block[i] ^= message[i];
        }
    }
}

} // namespace

void Pbkdf2Block(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                 uint32_t saltLength, uint32_t iterations, uint8_t block[20], uint8_t index) {
    PadStates states;
    ComputePadStates(password, passwordLength, &states);
    BlockFromStates(states, salt, saltLength, iterations, block, index);
    Wipe(&states, sizeof states);
}

void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                    uint32_t saltLength, uint32_t iterations, uint8_t* key, uint32_t keyLength) {
    PadStates states;
    uint8_t partial[20];
    ScopeExit wipe([&] {
        Wipe(&states, sizeof states);
        Wipe(partial, sizeof partial);
    });
    ComputePadStates(password, passwordLength, &states);
    uint32_t index = 1;
    while (keyLength >= 20) {
        BlockFromStates(states, salt, saltLength, iterations, key, uint8_t(index));
        key += 20;
        keyLength -= 20;
        ++index;
    }
    if (keyLength != 0) {
        // The last block is cut to the bytes still wanted.
        BlockFromStates(states, salt, saltLength, iterations, partial, uint8_t(index));
        std::memcpy(key, partial, keyLength);
    }
}

void DeriveVaultKey(const WCHAR* password, const uint8_t salt[64], uint8_t key[32]) {
    uint32_t units = 0;
    while (password[units] != 0) {
        ++units;
    }
    // UTF-16 code units lie in memory low byte first, which is exactly the
    // byte string the derivation takes.
    Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(password), 2 * units, salt, VaultSaltLength,
                   VaultKeyIterations, key, PasswordKeyLength);
}
