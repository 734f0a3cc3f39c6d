// The check value of a vault key.
#pragma once

#include <cstdint>

// CRC-32/ISO-HDLC over exactly 32 bytes.
uint32_t Crc32(const uint8_t data[32]);
