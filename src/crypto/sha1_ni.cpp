// The processor form of the SHA-1 compression, with the SHA instruction set
// extension (SHA1RNDS4, SHA1NEXTE, SHA1MSG1, SHA1MSG2). This file alone is
// compiled for it, so the rest of the library runs on any x86-64; nothing
// here may run unless HasShaInstructions said yes. The chaining value and
// the message schedule stay in vector registers: the schedule argument is
// not used.
#include "sha1_forms.h"

#include <immintrin.h>
#include <utility>

#if !defined(__SHA__) || !defined(__SSE4_1__)
#error "sha1_ni.cpp must be compiled with the SHA and SSE4.1 instructions enabled (-msha -msse4.1)"
#endif

namespace {

// Reverses all 16 bytes: big-endian message words, word 0 in the top lane,
// where SHA1RNDS4 takes the first word.
inline __m128i ByteReverse() {
    return _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
}

struct Stream {
    __m128i abcd; // A in the top lane
    __m128i e;    // E of the next four rounds in the top lane (before group 0)
    __m128i w[4]; // the last four groups of schedule words
};

inline void Begin(Stream& s, const uint32_t hash[5]) {
    s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    s.e = _mm_set_epi32(int(hash[4]), 0, 0, 0);
}

inline void End(uint32_t hash[5], const Stream& s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(s.abcd, 0x1B));
    hash[4] = uint32_t(_mm_extract_epi32(s.e, 3));
}

// Four rounds, group g of 20: schedule words 4g to 4g+3, then SHA1RNDS4
// with the round function of g / 5. SHA1NEXTE derives the E of these rounds
// from A four rounds back, which `e` holds after group 0.
template <int G>
[[gnu::always_inline]] inline void Group(Stream& s, const uint8_t* block, __m128i reverse) {
    __m128i& w = s.w[G & 3];
    if constexpr (G < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)),
                             reverse);
    } else {
        w = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w, s.w[(G + 1) & 3]), s.w[(G + 2) & 3]),
            s.w[(G + 3) & 3]);
    }
    const __m128i ew = G == 0 ? _mm_add_epi32(s.e, w) : _mm_sha1nexte_epu32(s.e, w);
    s.e = s.abcd;
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, ew, G / 5);
}

// The chaining value before the block is added in; E comes from A four
// rounds before the end.
inline void Finish(Stream& s, __m128i abcd, __m128i e) {
    s.abcd = _mm_add_epi32(s.abcd, abcd);
    s.e = _mm_sha1nexte_epu32(s.e, e);
}

template <size_t... G>
[[gnu::always_inline]] inline void Groups(Stream& s, const uint8_t* block, __m128i reverse,
                                          std::index_sequence<G...>) {
    (Group<int(G)>(s, block, reverse), ...);
}

template <size_t... G>
[[gnu::always_inline]] inline void PairGroups(Stream& x, const uint8_t* blockX, Stream& y,
                                              const uint8_t* blockY, __m128i reverse,
                                              std::index_sequence<G...>) {
    ((Group<int(G)>(x, blockX, reverse), Group<int(G)>(y, blockY, reverse)), ...);
}

void ProcessorCompress(uint32_t hash[5], const uint8_t* blocks, size_t count,
                       Sha1Schedule* /*schedule*/) {
    const __m128i reverse = ByteReverse();
    Stream s;
    Begin(s, hash);
    for (size_t i = 0; i < count; ++i) {
        const __m128i abcd = s.abcd, e = s.e;
        Groups(s, blocks + 64 * i, reverse, std::make_index_sequence<20>{});
        Finish(s, abcd, e);
    }
    End(hash, s);
}

void ProcessorCompressPair(uint32_t hashA[5], const uint8_t* blockA, uint32_t hashB[5],
                           const uint8_t* blockB, Sha1Schedule* /*schedules*/) {
    const __m128i reverse = ByteReverse();
    Stream x, y;
    Begin(x, hashA);
    Begin(y, hashB);
    PairGroups(x, blockA, y, blockB, reverse, std::make_index_sequence<20>{});
    // The starting values again from memory rather than held through the
    // rounds: two streams fill the registers, and a value held would be
    // spilled to the stack. The barrier keeps the compiler from reusing the
    // first loads.
    __asm__("" : : : "memory");
    Stream startX, startY;
    Begin(startX, hashA);
    Begin(startY, hashB);
    Finish(x, startX.abcd, startX.e);
    Finish(y, startY.abcd, startY.e);
    End(hashA, x);
    End(hashB, y);
}

} // namespace

constinit const Sha1Form Sha1ProcessorForm{"processor", ProcessorCompress, ProcessorCompressPair,
                                           false};
