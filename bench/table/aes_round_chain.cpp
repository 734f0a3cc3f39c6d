// The latency floor of one AES-256 block in the processor's instructions:
// the whitening XOR, 13 AESENC and one AESENCLAST, back to back, with no
// round count test. Compiled alone for the AES instructions.
#include "aes_round_chain.h"

#include <immintrin.h>

void AesRoundChain256(const uint8_t* roundKeys, const uint8_t in[16], uint8_t out[16]) {
    const auto* k = reinterpret_cast<const __m128i*>(roundKeys);
    __m128i s =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(k));
    for (int r = 1; r < 14; ++r) {
        s = _mm_aesenc_si128(s, _mm_loadu_si128(k + r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_aesenclast_si128(s, _mm_loadu_si128(k + 14)));
}
