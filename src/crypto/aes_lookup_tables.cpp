/*
 * Computes the AES lookup tables at compile time. Field arithmetic yields the S-box, the S-box
 * yields its inverse, and MakeSet combines either one, or the plain byte, with column coefficients
 * into four rotated tables.
 */
#include "aes_lookup_tables.h"

namespace {

// Shift-and-add product; a bit shifted out of the top is folded back as 0x1B. For 0x80 times 2, a
// becomes 0x1B and is added on the second pass.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
        b >>= 1;
    }
    return product;
}

constexpr uint8_t GfInverse(uint8_t a) {
    // a^254 = a^-1 in GF(2^8); 0 maps to 0.
    uint8_t result = 1;
    uint8_t power = a;
    // 254 is binary 11111110, so the squares a^2 to a^128 are multiplied together and a itself is
    // skipped.
    for (unsigned e = 254; e != 0; e >>= 1) {
        if (e & 1) {
            result = GfMultiply(result, power);
        }
        power = GfMultiply(power, power);
    }
    return a == 0 ? 0 : result;
}

constexpr uint8_t Rotl8(uint8_t v, unsigned n) {
    return uint8_t((v << n) | (v >> (8 - n)));
}

struct ByteTable {
    uint8_t b[256];
};

constexpr ByteTable MakeSbox() {
    ByteTable s{};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t inv = GfInverse(uint8_t(x));
        s.b[x] =
            uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr ByteTable MakeInverseSbox(const ByteTable& s) {
    ByteTable inv{};
    for (unsigned x = 0; x < 256; ++x) {
        // Fills every entry because the S-box is a permutation; S(0) = 0x63 gives entry 0x63 the
        // value 0.
        inv.b[s.b[x]] = uint8_t(x);
    }
    return inv;
}

constexpr ByteTable Sbox = MakeSbox();
constexpr ByteTable InverseSbox = MakeInverseSbox(Sbox);

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

constexpr uint32_t Rotl32(uint32_t v, unsigned n) {
    // Table 0 asks for n = 0, where the right shift by 32 would be undefined.
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

// Table 0 from the byte substitution `sub` (identity when null) and the
// column coefficients (0 for a zero byte, 1 for the plain byte).
constexpr AesTableSet MakeSet(const ByteTable* sub, uint8_t c0, uint8_t c1, uint8_t c2,
                              uint8_t c3) {
    AesTableSet set{};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t v = sub != nullptr ? sub->b[x] : uint8_t(x);
        const uint32_t entry =
            Word(GfMultiply(v, c0), GfMultiply(v, c1), GfMultiply(v, c2), GfMultiply(v, c3));
        // With coefficients 2, 1, 1, 3 and x = 0, v is 0x63 and the entry 0xA56363C6; table 1
        // holds 0x6363C6A5.
        for (unsigned k = 0; k < 4; ++k) {
            set.t[k][x] = Rotl32(entry, 8 * k);
        }
    }
    return set;
}

} // namespace

constinit const AesTableSet AesForwardRound = MakeSet(&Sbox, 2, 1, 1, 3);
// Coefficients 1, 0, 0, 0 leave one substituted byte per lookup, so XORing four lookups assembles
// a word without mixing columns.
constinit const AesTableSet AesForwardLast = MakeSet(&Sbox, 1, 0, 0, 0);
constinit const AesTableSet AesInverseRound = MakeSet(&InverseSbox, 14, 9, 13, 11);
constinit const AesTableSet AesInverseLast = MakeSet(&InverseSbox, 1, 0, 0, 0);
constinit const AesTableSet AesInverseColumns = MakeSet(nullptr, 14, 9, 13, 11);
