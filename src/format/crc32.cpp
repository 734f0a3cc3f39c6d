// CRC-32/ISO-HDLC (IEEE 802.3): reflected polynomial 0xEDB88320.
#include "crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // Eight steps reduce one byte: n = 128 shifts down to 1 in seven, and the eighth
            // leaves 0xEDB88320.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0x77073096u && CrcTable[255] == 0x2D02EF8Du, "CRC-32 table");

} // namespace

uint32_t Crc32(const uint8_t data[32]) {
    // Starting from zero, leading zero bytes would leave the CRC at zero and go unnoticed; all
    // ones prevents that.
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 32; ++i) {
        crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
