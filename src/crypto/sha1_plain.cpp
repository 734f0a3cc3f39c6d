// The plain form of the SHA-1 compression: integer instructions only. The
// working variables rotate by renaming (each round names them in a new
// order instead of moving them), and the message schedule is computed in a
// 16-word ring as the rounds need it rather than expanded to 80 words first.
#include "sha1_forms.h"

#include "byte_order.h"

#include <utility>

namespace {

inline uint32_t Rotl(uint32_t v, unsigned n) {
    return (v << n) | (v >> (32 - n));
}

// Ch, Parity, Maj, Parity. Maj is written as a sum of two terms with no
// common bits, so that the compiler may add them into e one at a time.
template <int T> inline uint32_t RoundFunction(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (T < 20) {
        return d ^ (b & (c ^ d));
    } else if constexpr (T < 40 || T >= 60) {
        return b ^ c ^ d;
    } else {
        return (b & c) + (d & (b ^ c));
    }
}

template <int T>
constexpr uint32_t RoundConstant = T < 20   ? 0x5A827999
                                   : T < 40 ? 0x6ED9EBA1
                                   : T < 60 ? 0x8F1BBCDC
                                            : 0xCA62C1D6;

// Word t of the schedule: the message word for t < 16, else the one-bit
// rotation of words t-3, t-8, t-14 and t-16, which all still lie in the ring.
template <int T>
[[gnu::always_inline]] inline uint32_t ScheduleWord(uint32_t* __restrict ring,
                                                    const uint8_t* __restrict block) {
    uint32_t w;
    if constexpr (T < 16) {
        w = Load32Be(block + 4 * T);
    } else {
        w = Rotl(ring[(T - 3) & 15] ^ ring[(T - 8) & 15] ^ ring[(T - 14) & 15] ^ ring[T & 15], 1);
    }
    ring[T & 15] = w;
    return w;
}

template <int T>
[[gnu::always_inline]] inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d,
                                         uint32_t& e, uint32_t* __restrict ring,
                                         const uint8_t* __restrict block) {
    e += Rotl(a, 5) + RoundFunction<T>(b, c, d) + RoundConstant<T> + ScheduleWord<T>(ring, block);
    b = Rotl(b, 30);
}

struct Working {
    uint32_t a, b, c, d, e;
};

// Five rounds name the variables in five orders and leave each in its own
// place again.
template <int T>
[[gnu::always_inline]] inline void FiveRounds(Working& s, uint32_t* __restrict ring,
                                              const uint8_t* __restrict block) {
    Round<T>(s.a, s.b, s.c, s.d, s.e, ring, block);
    Round<T + 1>(s.e, s.a, s.b, s.c, s.d, ring, block);
    Round<T + 2>(s.d, s.e, s.a, s.b, s.c, ring, block);
    Round<T + 3>(s.c, s.d, s.e, s.a, s.b, ring, block);
    Round<T + 4>(s.b, s.c, s.d, s.e, s.a, ring, block);
}

inline Working Load(const uint32_t hash[5]) {
    return {hash[0], hash[1], hash[2], hash[3], hash[4]};
}

inline void AddInto(uint32_t hash[5], const Working& s) {
    hash[0] += s.a;
    hash[1] += s.b;
    hash[2] += s.c;
    hash[3] += s.d;
    hash[4] += s.e;
}

template <size_t... G>
[[gnu::always_inline]] inline void Rounds(Working& s, uint32_t* __restrict ring,
                                          const uint8_t* __restrict block,
                                          std::index_sequence<G...>) {
    (FiveRounds<5 * int(G)>(s, ring, block), ...);
}

void PlainCompress(uint32_t hash[5], const uint8_t* blocks, size_t count, Sha1Schedule* schedule) {
    for (size_t i = 0; i < count; ++i) {
        Working s = Load(hash);
        Rounds(s, schedule->ring, blocks + 64 * i, std::make_index_sequence<16>{});
        AddInto(hash, s);
    }
}

// The two compressions one after the other. Interleaved round by round they
// keep ten working variables live at once, more than the general registers
// hold, and the spills made the pair slower than two single compressions
// (106 against 84 ns a block here): the plain form is bound by instruction
// throughput, not by latency, so interleaving has nothing to hide.
void PlainCompressPair(uint32_t hashA[5], const uint8_t* blockA, uint32_t hashB[5],
                       const uint8_t* blockB, Sha1Schedule schedules[2]) {
    PlainCompress(hashA, blockA, 1, &schedules[0]);
    PlainCompress(hashB, blockB, 1, &schedules[1]);
}

} // namespace

constinit const Sha1Form Sha1PlainForm{"plain", PlainCompress, PlainCompressPair, true};
