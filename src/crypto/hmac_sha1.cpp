// HMAC-SHA-1 (RFC 2104, B = 64, L = 20) in one call; nothing survives it.
#include "hmac_sha1.h"

#include "sha1.h"
#include "wipe.h"

#include <cstring>

void HmacSha1(const uint8_t* key, int32_t keyLength, const uint8_t* data, uint32_t dataLength,
              uint8_t mac[20]) {
    Sha1Context context;
    uint8_t keyDigest[20];
    uint8_t pad[64];
    uint8_t innerDigest[20];
    ScopeExit wipe([&] {
        Wipe(&context, sizeof context);
        Wipe(keyDigest, sizeof keyDigest);
        Wipe(pad, sizeof pad);
        Wipe(innerDigest, sizeof innerDigest);
    });

    uint32_t length = keyLength > 0 ? uint32_t(keyLength) : 0;
    if (length > 64) {
        Sha1Begin(&context);
        Sha1Update(key, length, &context);
        Sha1End(keyDigest, &context);
        key = keyDigest;
        length = 20;
    }

    std::memset(pad, 0x36, sizeof pad);
    for (uint32_t i = 0; i < length; ++i) {
        pad[i] ^= key[i];
    }
    Sha1Begin(&context);
    Sha1Update(pad, sizeof pad, &context);
    Sha1Update(data, dataLength, &context);
    Sha1End(innerDigest, &context);

    // 0x36 ^ 0x5C turns the inner pad into the outer pad.
    for (uint8_t& b : pad) {
        b ^= 0x36 ^ 0x5C;
    }
    Sha1Begin(&context);
    Sha1Update(pad, sizeof pad, &context);
    Sha1Update(innerDigest, sizeof innerDigest, &context);
    Sha1End(mac, &context);
}
