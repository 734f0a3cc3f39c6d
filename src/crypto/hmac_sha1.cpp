// HMAC-SHA-1 (RFC 2104, B = 64, L = 20) in one call; nothing survives it.
#include "hmac_sha1.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "sha1.h"

#include <cstring>

void HmacInnerPad(const uint8_t* key, uint32_t keyLength, uint8_t pad[64]) {
    Sha1Context context;
    uint8_t keyDigest[20];
    ScopeExit wipe([&] {
        Wipe(&context, sizeof context);
        Wipe(keyDigest, sizeof keyDigest);
    });
    // A key of exactly 64 bytes is used as it is; one of 65 becomes its 20-byte digest.
    if (keyLength > 64) {
        Sha1Begin(&context);
        Sha1Update(key, keyLength, &context);
        Sha1End(keyDigest, &context);
        key = keyDigest;
        keyLength = 20;
    }
    // Filling first gives the bytes past the key their value, so an empty key leaves 64 times
    // 0x36.
    std::memset(pad, 0x36, 64);
    for (uint32_t i = 0; i < keyLength; ++i) {
        pad[i] ^= key[i];
    }
}

void HmacSha1(const uint8_t* key, int32_t keyLength, const uint8_t* data, uint32_t dataLength,
              uint8_t mac[20]) {
    Sha1Context context;
    uint8_t pad[64];
    uint8_t innerDigest[20];
    ScopeExit wipe([&] {
        Wipe(&context, sizeof context);
        Wipe(pad, sizeof pad);
        Wipe(innerDigest, sizeof innerDigest);
    });

    // A negative length counts as an empty key.
    HmacInnerPad(key, keyLength > 0 ? uint32_t(keyLength) : 0, pad);
    Sha1Begin(&context);
    Sha1Update(pad, sizeof pad, &context);
    Sha1Update(data, dataLength, &context);
    Sha1End(innerDigest, &context);

    // Turns the inner pad into the outer without the key: key byte 0x01 stands as 0x37, and 0x37 ^
    // 0x6A = 0x5D = 0x01 ^ 0x5C.
    for (uint8_t& b : pad) {
        b ^= HmacInnerToOuter;
    }
    Sha1Begin(&context);
    Sha1Update(pad, sizeof pad, &context);
    Sha1Update(innerDigest, sizeof innerDigest, &context);
    Sha1End(mac, &context);
}
