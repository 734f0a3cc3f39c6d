// The counter-whitened mode's rule for one run of blocks: the block at
// counter t is XORed with t in its low eight bytes and t + 1 in its high
// eight, both little-endian, before and after its AES operation; block i of
// a run takes counter + i. The result of the block operation is not
// examined: an unset schedule leaves the block as it was, and the two
// whitenings then cancel.
#pragma once

#include "aes.h"
#include "byte_order.h"

#include <cstddef>
#include <cstdint>

inline void WhitenBlock(uint8_t* block, uint64_t counter) {
    Store64Le(block, Load64Le(block) ^ counter);
    Store64Le(block + 8, Load64Le(block + 8) ^ (counter + 1));
}

// `operation(block, schedule)` enciphers or deciphers one block in place.
template <class BlockOperation>
void WhitenedRun(uint8_t* data, size_t blocks, uint64_t counter, const AesKeySchedule* schedule,
                 BlockOperation operation) {
    for (size_t i = 0; i < blocks; ++i, ++counter) {
        uint8_t* const block = data + 16 * i;
        WhitenBlock(block, counter);
        operation(block, schedule);
        WhitenBlock(block, counter);
    }
}
