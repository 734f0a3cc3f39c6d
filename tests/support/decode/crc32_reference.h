// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) computed bit by bit:
// the tests' reference for the library's table-driven check value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::test {

inline uint32_t Crc32Reference(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

} // namespace tv::test
