// A GUID as text in the form StringFromGUID2 writes it: an opening brace,
// groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits joined by
// hyphens, a closing brace and a NUL. Below every other folder: the Linux
// platform layer writes a vault's identifier with it, and the tool too.
#pragma once

#include <cstdint>

constexpr uint32_t GuidTextUnits = 38; // without the NUL

// `bytes` are the GUID's 16 bytes in the order the text shows them (Data1,
// Data2 and Data3 most significant byte first, then Data4).
inline void WriteGuidText(const uint8_t bytes[16], char16_t text[GuidTextUnits + 1]) {
    constexpr char16_t Digits[] = u"0123456789ABCDEF";
    uint32_t out = 0;
    text[out++] = u'{';
    for (uint32_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[out++] = u'-';
        }
        text[out++] = Digits[bytes[i] >> 4];
        text[out++] = Digits[bytes[i] & 0xF];
    }
    text[out++] = u'}';
    text[out] = 0;
}

// Makes 16 random bytes, in text order, an RFC 4122 random GUID: version 4,
// variant 10xx.
inline void MarkRandomGuid(uint8_t bytes[16]) {
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
}
