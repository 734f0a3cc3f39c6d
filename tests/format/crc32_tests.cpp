// The check value: the library's table-driven CRC-32 against one computed
// bit by bit.
#include "support/decode/crc32_reference.h"

#include "format/crc32.h"

#include <gtest/gtest.h>

#include <random>

using namespace tv::test;

TEST(CheckValue, MatchesBitwiseCrc32) {
    std::mt19937 rng(7);
    uint8_t zeros[32] = {};
    EXPECT_EQ(Crc32(zeros), 0x190A55ADu);
    for (int i = 0; i < 200; ++i) {
        uint8_t data[32];
        for (uint8_t& b : data) {
            b = uint8_t(rng());
        }
        EXPECT_EQ(Crc32(data), Crc32Reference(data, 32));
    }
}
