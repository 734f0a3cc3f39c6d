// The constant tables of the table form of AES, computed at compile time
// from the S-box definition (multiplicative inverse in GF(2^8) modulo
// x^8 + x^4 + x^3 + x + 1, then the affine map).
#pragma once

#include <cstdint>

// Four tables of 256 little-endian words; table k is table 0 with each entry
// rotated left by 8k bits, the contribution of a byte standing in row k.
struct AesTableSet {
    uint32_t t[4][256];
};
static_assert(sizeof(AesTableSet) == 4096, "four tables of 256 words");

// Entry x of table 0, bytes 0 to 3:
extern const AesTableSet AesForwardRound;   // 2*S(x), S(x), S(x), 3*S(x)
extern const AesTableSet AesForwardLast;    // S(x), 0, 0, 0
extern const AesTableSet AesInverseRound;   // 14*IS(x), 9*IS(x), 13*IS(x), 11*IS(x)
extern const AesTableSet AesInverseLast;    // IS(x), 0, 0, 0
extern const AesTableSet AesInverseColumns; // 14*x, 9*x, 13*x, 11*x
