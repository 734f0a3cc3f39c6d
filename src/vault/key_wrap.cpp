// The KeyBlock of a vault header: made under a password, opened with it, and
// wrapped again under another.
#include "key_wrap.h"

#include "../crypto/pbkdf2.h"
#include "../crypto/random_pool.h"
#include "../crypto/whitened.h"
#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "password_rules.h"

#include <cstring>

namespace {

VaultHeader* AsHeader(uint8_t* header) {
    return reinterpret_cast<VaultHeader*>(header);
}

uint8_t* KeyBlock(uint8_t* header) {
    return header + KeyBlockOffset;
}

// Derive the password key from the header's salt into `passwordKey` and set
// it into the context.
void KeyContextWithPassword(const VaultHeader* header, const WCHAR* password,
                            uint8_t passwordKey[PasswordKeyLength], VaultCipherContext* context) {
    std::memset(passwordKey, 0, PasswordKeyLength);
    DeriveVaultKey(password, header->Salt, passwordKey);
    SetCipherKey(passwordKey, context);
}

// Fill `out` from a freshly initialised pool fed by the performance counter,
// then fold in the system generator's bytes: the counter alone is guessable.
void DrawKeyMaterial(uint8_t* out, uint32_t length, const uint8_t* systemBytes) {
    RandomPoolContext pool;
    RandomPoolInit(PerformanceCounterEntropy, &pool);
    RandomPoolRead(out, length, &pool);
    RandomPoolEnd(&pool);
    for (uint32_t i = 0; i < length; ++i) {
        out[i] ^= systemBytes[i];
    }
}

// Runs `transform` with a context keyed by the password key of `password`
// and the header's salt; the key and the context are wiped and freed on
// every path. `noContext` is the caller's status for a failed allocation.
template <class Transform>
uint32_t WithPasswordKey(uint8_t* header, const WCHAR* password, uint32_t noContext,
                         Transform transform) {
    VaultCipherContext* context = AllocCipherContext();
    if (context == nullptr) {
        return noContext;
    }
    uint8_t passwordKey[PasswordKeyLength];
    ScopeExit cleanup([&] {
        WipeObject(passwordKey);
        FreeCipherContext(context);
    });
    KeyContextWithPassword(AsHeader(header), password, passwordKey, context);
    return transform(context);
}

constexpr int GuidTextCapacity = 80;
constexpr uint32_t GuidTextBytes = 39 * sizeof(WCHAR); // 38 characters and the NUL

} // namespace

uint32_t BuildVaultHeader(uint8_t* header, const WCHAR* password, uint64_t diskSize,
                          VaultCipherContext** contextPlace) {
    if (password == nullptr) {
        return BuildNoPassword;
    }
    if (IsPasswordTooShort(password)) {
        return BuildPasswordTooShort;
    }
    VaultHeader* h = AsHeader(header);

    GUID guid;
    if (CoCreateGuid(&guid) < 0) {
        return BuildNoRandomness;
    }
    WCHAR guidText[GuidTextCapacity];
    std::memset(guidText, 0, sizeof guidText);
    if (StringFromGUID2(guid, guidText, GuidTextCapacity) < 1) {
        return BuildNoRandomness;
    }
    uint8_t systemBytes[sizeof h->VaultKey + sizeof h->Salt];
    ScopeExit wipeSystemBytes([&] { WipeObject(systemBytes); });
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, systemBytes, sizeof systemBytes,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return BuildNoRandomness;
    }

    VaultCipherContext* context = AllocCipherContext();
    if (contextPlace != nullptr) {
        *contextPlace = context;
    }
    if (context == nullptr) {
        return BuildNoContext;
    }

    uint8_t passwordKey[PasswordKeyLength];
    std::memset(passwordKey, 0, sizeof passwordKey);
    VirtualLock(passwordKey, sizeof passwordKey); // not tested: the key works unlocked too

    DrawKeyMaterial(h->VaultKey, sizeof h->VaultKey, systemBytes);
    DrawKeyMaterial(h->Salt, sizeof h->Salt, systemBytes + sizeof h->VaultKey);

    KeyContextWithPassword(h, password, passwordKey, context);
    h->CheckValue = Crc32(h->VaultKey);
    h->DiskSize = diskSize;
    h->DiskSizeCopy = diskSize;
    std::memset(h->VaultId, 0, sizeof h->VaultId);
    std::memcpy(h->VaultId, guidText, GuidTextBytes);

    WhitenedEncrypt(KeyBlock(header), KeyBlockLength, KeyBlockCounter, context);

    WipeObject(passwordKey);
    VirtualUnlock(passwordKey, sizeof passwordKey);
    if (contextPlace == nullptr) {
        FreeCipherContext(context);
    }
    return BuildOk;
}

uint32_t UnlockVaultHeader(uint8_t* header, const WCHAR* password) {
    return WithPasswordKey(header, password, UnlockNoContext, [&](VaultCipherContext* context) {
        const VaultHeader* h = AsHeader(header);
        WhitenedDecrypt(KeyBlock(header), KeyBlockLength, KeyBlockCounter, context);
        if (h->CheckValue != Crc32(h->VaultKey)) {
            return uint32_t(UnlockWrongPassword);
        }
        if (h->DiskSizeCopy != h->DiskSize) {
            return uint32_t(UnlockSizeMismatch);
        }
        return uint32_t(UnlockOk);
    });
}

uint32_t RewrapVaultHeader(uint8_t* header, const WCHAR* newPassword) {
    // The salt stays: only the stored form of the enciphered KeyBlock changes.
    return WithPasswordKey(header, newPassword, RewrapNoContext, [&](VaultCipherContext* context) {
        WhitenedEncrypt(KeyBlock(header), KeyBlockLength, KeyBlockCounter, context);
        return uint32_t(RewrapOk);
    });
}
