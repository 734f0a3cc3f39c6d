// The counter-whitened block mode. The entry points are read afresh for
// every block, so a block always goes to the form currently selected.
#include "whitened.h"

#include "byte_order.h"

namespace {

inline void Whiten(uint8_t* block, uint64_t counter) {
    Store64Le(block, Load64Le(block) ^ counter);
    Store64Le(block + 8, Load64Le(block + 8) ^ (counter + 1));
}

template <bool Decrypt>
void Transform(uint8_t* buffer, uint32_t length, uint64_t counter,
               const VaultCipherContext* context) {
    const uint32_t blocks = length / 16;
    for (uint32_t i = 0; i < blocks; ++i, ++counter) {
        uint8_t* const block = buffer + 16 * size_t(i);
        Whiten(block, counter);
        // The result is not examined: an unset schedule leaves the block as
        // it was, and the two whitenings then cancel.
        if constexpr (Decrypt) {
            AesDecryptBlock.load(std::memory_order_relaxed)(block, block,
                                                            &context->DecryptSchedule);
        } else {
            AesEncryptBlock.load(std::memory_order_relaxed)(block, block,
                                                            &context->EncryptSchedule);
        }
        Whiten(block, counter);
    }
}

} // namespace

void WhitenedEncrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    Transform<false>(buffer, length, counter, context);
}

void WhitenedDecrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    Transform<true>(buffer, length, counter, context);
}
