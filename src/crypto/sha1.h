// SHA-1 (FIPS 180-4).
#pragma once

#include "byte_order.h"
#include "sha1_forms.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t Sha1BlockSize = 64;
constexpr uint32_t Sha1DigestSize = 20;
constexpr uint32_t Sha1InitialHash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                         0xC3D2E1F0};

// The digest bytes of a chaining value: H0 to H4, most significant byte first.
inline void Sha1StoreDigest(uint8_t digest[Sha1DigestSize], const uint32_t hash[5]) {
    for (int i = 0; i < 5; ++i) {
        Store32Be(digest + 4 * i, hash[i]);
    }
}

struct Sha1Context {
    uint32_t countLow;  // bytes taken in, low 32 bits
    uint32_t countHigh; // bytes taken in, high 32 bits
    uint32_t hash[5];
    uint8_t block[Sha1BlockSize];
};
static_assert(sizeof(Sha1Context) == 92, "Sha1Context layout");
static_assert(offsetof(Sha1Context, hash) == 8 && offsetof(Sha1Context, block) == 28,
              "Sha1Context field offsets");

void Sha1Begin(Sha1Context* context);
void Sha1Update(const uint8_t* data, uint32_t length, Sha1Context* context);
void Sha1End(uint8_t digest[Sha1DigestSize], Sha1Context* context);
// One compression of `block` into `hash` with the active form; the count
// words are not read. Callers that keep chaining values of their own use
// CurrentSha1Form() directly.
void Sha1Compress(Sha1Context* context);
