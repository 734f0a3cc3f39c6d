// Loads and stores of 32- and 64-bit words at any byte address, in a fixed
// byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the library runs on x86-64");

inline uint32_t Load32Le(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store32Le(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline uint64_t Load64Le(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store64Le(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline uint32_t Load32Be(const uint8_t* p) {
    return __builtin_bswap32(Load32Le(p));
}
inline void Store32Be(uint8_t* p, uint32_t v) {
    Store32Le(p, __builtin_bswap32(v));
}
