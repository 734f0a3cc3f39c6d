/*
 * Hashes a byte stream with SHA-1 in 64-byte blocks, leaving the compression to the form that
 * CurrentSha1Form returns. A context goes through a begin, zero or more updates and one end.
 * Between calls its byte count modulo 64 tells how much of the block is filled, and its hash words
 * cover the full blocks so far. The end pads over the block and advances the hash, so a new
 * message needs a new begin.
 */
#include "sha1.h"

#include "../base/wipe.h"
#include "byte_order.h"

#include <cstring>

namespace {

// Sha1End's padding on the 32-bit word (least significant byte first) that
// holds the 0x80 byte, by position modulo 4.
constexpr uint32_t PadKeepMask[4] = {0x00000000, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
// At position 5 the word starts at 4: the mask 0x000000FF keeps byte 4, and 0x00008000 puts 0x80
// in byte 5.
constexpr uint32_t PadBit[4] = {0x00000080, 0x00008000, 0x00800000, 0x80000000};

} // namespace

void Sha1Compress(Sha1Context* context) {
    const Sha1Form& form = CurrentSha1Form();
    Sha1Schedule schedule;
    form.compress(context->hash, context->block, 1, &schedule);
    Sha1WipeSchedules(form, &schedule, 1);
}

void Sha1Begin(Sha1Context* context) {
    context->countLow = 0;
    context->countHigh = 0;
    std::memcpy(context->hash, Sha1InitialHash, sizeof Sha1InitialHash);
}

void Sha1Update(const uint8_t* data, uint32_t length, Sha1Context* context) {
    uint32_t position = context->countLow % Sha1BlockSize;
    const uint32_t before = context->countLow;
    context->countLow += length;
    // A sum below the old count means the low word wrapped: 0xFFFFFFF0 + 0x20 gives 0x10 and
    // carries one.
    if (context->countLow < before) {
        ++context->countHigh;
    }
    const uint32_t space = Sha1BlockSize - position;
    // When the data just fills the block, it is compressed now, so the block never stays full and
    // Sha1End has room for the 0x80 byte.
    if (length < space) {
        if (length != 0) {
            std::memcpy(context->block + position, data, length);
        }
        return;
    }
    // Whole blocks are compressed where they lie: the same blocks in the
    // same order as when each is first copied into `block`.
    const Sha1Form& form = CurrentSha1Form();
    Sha1Schedule schedule;
    if (position != 0) {
        std::memcpy(context->block + position, data, space);
        form.compress(context->hash, context->block, 1, &schedule);
        data += space;
        length -= space;
    }
    // With 60 bytes buffered and 200 new ones, 4 complete the block, 192 go through here as three
    // blocks and 4 are kept.
    const uint32_t blocks = length / Sha1BlockSize;
    if (blocks != 0) {
        form.compress(context->hash, data, blocks, &schedule);
        data += size_t(blocks) * Sha1BlockSize;
        length -= blocks * Sha1BlockSize;
    }
    if (length != 0) {
        std::memcpy(context->block, data, length);
    }
    Sha1WipeSchedules(form, &schedule, 1);
}

void Sha1End(uint8_t digest[Sha1DigestSize], Sha1Context* context) {
    uint8_t* const block = context->block;
    const Sha1Form& form = CurrentSha1Form();
    Sha1Schedule schedule;
    const uint32_t position = context->countLow % Sha1BlockSize;
    const uint32_t wordStart = position & ~3u;
    Store32Le(block + wordStart,
              (Load32Le(block + wordStart) & PadKeepMask[position % 4]) | PadBit[position % 4]);
    if (position >= 56) {
        // No room for the length: finish this block and put it in one more.
        if (position < 60) {
            // At positions 56 to 59 the 0x80 word ends at byte 59, so the last word still holds
            // old data; from 60 on, the masked store has already set it.
            std::memset(block + 60, 0, 4);
        }
        form.compress(context->hash, block, 1, &schedule);
        std::memset(block, 0, 56);
    } else {
        // At position 55 the 0x80 word is bytes 52 to 55 and nothing is left to clear.
        std::memset(block + wordStart + 4, 0, 56 - (wordStart + 4));
    }
    // The length is counted in bits, taken before padding: 3 bytes give 24.
    const uint64_t bits = ((uint64_t(context->countHigh) << 32) | context->countLow) << 3;
    Store32Be(block + 56, uint32_t(bits >> 32));
    Store32Be(block + 60, uint32_t(bits));
    form.compress(context->hash, block, 1, &schedule);
    Sha1WipeSchedules(form, &schedule, 1);
    Sha1StoreDigest(digest, context->hash);
}
