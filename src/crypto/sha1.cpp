#include "sha1.h"

#include "byte_order.h"
#include "wipe.h"

#include <cstring>

namespace {

// Sha1End's padding on the 32-bit word (least significant byte first) that
// holds the 0x80 byte, by position modulo 4.
constexpr uint32_t PadKeepMask[4] = {0x00000000, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
constexpr uint32_t PadBit[4] = {0x00000080, 0x00008000, 0x00800000, 0x80000000};

inline uint32_t Rotl(uint32_t v, unsigned n) {
    return (v << n) | (v >> (32 - n));
}
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) ^ (~x & z);
}
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}

} // namespace

// The expansion's words depend on words three back; vectorised two at a time
// it stalls on store forwarding and runs at less than half the speed. (GCC's
// attribute; clang has no such per-function switch.)
#if defined(__clang__)
#define TV_NO_TREE_VECTORIZE
#else
#define TV_NO_TREE_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#endif
TV_NO_TREE_VECTORIZE void Sha1CompressBlock(uint32_t hash[5], const uint8_t block[64],
                                            uint32_t schedule[80]) {
    uint32_t* const w = schedule;
    for (int t = 0; t < 16; ++t) {
        w[t] = Load32Be(block + 4 * t);
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
// Five rounds per pass with the working variables renamed instead of
// shifted: the same rounds in the same order, without the moves.
#define TV_SHA1_ROUND(f, k, a, b, c, d, e, t)                                                      \
    e += Rotl(a, 5) + f(b, c, d) + (k) + w[t];                                                     \
    b = Rotl(b, 30);
#define TV_SHA1_FIVE(f, k, t)                                                                      \
    TV_SHA1_ROUND(f, k, a, b, c, d, e, t)                                                          \
    TV_SHA1_ROUND(f, k, e, a, b, c, d, t + 1)                                                      \
    TV_SHA1_ROUND(f, k, d, e, a, b, c, t + 2)                                                      \
    TV_SHA1_ROUND(f, k, c, d, e, a, b, t + 3)                                                      \
    TV_SHA1_ROUND(f, k, b, c, d, e, a, t + 4)
    for (int t = 0; t < 20; t += 5) {
        TV_SHA1_FIVE(Choose, 0x5A827999, t)
    }
    for (int t = 20; t < 40; t += 5) {
        TV_SHA1_FIVE(Parity, 0x6ED9EBA1, t)
    }
    for (int t = 40; t < 60; t += 5) {
        TV_SHA1_FIVE(Majority, 0x8F1BBCDC, t)
    }
    for (int t = 60; t < 80; t += 5) {
        TV_SHA1_FIVE(Parity, 0xCA62C1D6, t)
    }
#undef TV_SHA1_FIVE
#undef TV_SHA1_ROUND
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

void Sha1Compress(Sha1Context* context) {
    uint32_t schedule[80];
    Sha1CompressBlock(context->hash, context->block, schedule);
    Wipe(schedule, sizeof schedule);
}

void Sha1Begin(Sha1Context* context) {
    context->countLow = 0;
    context->countHigh = 0;
    std::memcpy(context->hash, Sha1InitialHash, sizeof Sha1InitialHash);
}

void Sha1Update(const uint8_t* data, uint32_t length, Sha1Context* context) {
    uint32_t position = context->countLow % 64;
    const uint32_t before = context->countLow;
    context->countLow += length;
    if (context->countLow < before) {
        ++context->countHigh;
    }
    uint32_t space = 64 - position;
    if (length < space) {
        if (length != 0) {
            std::memcpy(context->block + position, data, length);
        }
        return;
    }
    uint32_t schedule[80];
    while (length >= space) {
        std::memcpy(context->block + position, data, space);
        Sha1CompressBlock(context->hash, context->block, schedule);
        data += space;
        length -= space;
        position = 0;
        space = 64;
    }
    if (length != 0) {
        std::memcpy(context->block, data, length);
    }
    Wipe(schedule, sizeof schedule);
}

void Sha1End(uint8_t digest[Sha1DigestSize], Sha1Context* context) {
    uint8_t* const block = context->block;
    const uint32_t position = context->countLow % 64;
    const uint32_t wordStart = position & ~3u;
    Store32Le(block + wordStart,
              (Load32Le(block + wordStart) & PadKeepMask[position % 4]) | PadBit[position % 4]);
    if (position >= 56) {
        // No room for the length: finish this block and put it in one more.
        if (position < 60) {
            std::memset(block + 60, 0, 4);
        }
        Sha1Compress(context);
        std::memset(block, 0, 56);
    } else {
        std::memset(block + wordStart + 4, 0, 56 - (wordStart + 4));
    }
    const uint64_t bits = ((uint64_t(context->countHigh) << 32) | context->countLow) << 3;
    Store32Be(block + 56, uint32_t(bits >> 32));
    Store32Be(block + 60, uint32_t(bits));
    Sha1Compress(context);
    Sha1StoreDigest(digest, context->hash);
}
