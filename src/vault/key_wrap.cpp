// The KeyBlock of a vault header: made under a password, opened with it, and
// wrapped again under another.
#include "key_wrap.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "../crypto/random_pool.h"
#include "../format/new_header.h"
#include "password_rules.h"
#include "../format/vault_key.h"

#include <cstring>

namespace {

// The cast copies nothing: writes through the result land in the caller's buffer, which must hold
// a whole VaultHeader.
VaultHeader* AsHeader(uint8_t* header) {
    return reinterpret_cast<VaultHeader*>(header);
}

// Fill `out` from a freshly initialised pool fed by the performance counter,
// then fold in the system generator's bytes: the counter alone is guessable.
void DrawKeyMaterial(uint8_t* out, uint32_t length, const uint8_t* systemBytes) {
    RandomPoolContext pool;
    RandomPoolInit(PerformanceCounterEntropy, &pool);
    RandomPoolRead(out, length, &pool);
    RandomPoolEnd(&pool);
    // XOR keeps each output byte as unpredictable as the system byte folded into it, even if the
    // pool's byte could be guessed.
    for (uint32_t i = 0; i < length; ++i) {
        out[i] ^= systemBytes[i];
    }
}

constexpr int GuidTextCapacity = 80;

} // namespace

uint32_t BuildVaultHeader(uint8_t* header, const WCHAR* password, uint64_t diskSize,
                          VaultCipherContext** contextPlace) {
    // IsPasswordTooShort answers no for null, so without this test a null password would pass as
    // long enough.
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
    // The buffer is handed on without a length, so the units after the text must be zeros and not
    // leftover stack bytes.
    std::memset(guidText, 0, sizeof guidText);
    if (StringFromGUID2(guid, guidText, GuidTextCapacity) < 1) {
        return BuildNoRandomness;
    }
    // One draw serves both fields: the first part goes into VaultKey, the rest into Salt, so the
    // two share no system bytes.
    uint8_t systemBytes[sizeof h->VaultKey + sizeof h->Salt];
    ScopeExit wipeSystemBytes([&] { WipeObject(systemBytes); });
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, systemBytes, sizeof systemBytes,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return BuildNoRandomness;
    }

    VaultCipherContext* context = AllocCipherContext();
    // Stored before the null test, so on BuildNoContext the caller's place holds null, not a stale
    // pointer.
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

    FinishVaultHeader(header, diskSize, reinterpret_cast<const uint8_t*>(guidText),
                      PasswordBytes(password), PasswordByteLength(password), passwordKey, context);

    // Wiped while still locked: once unlocked, the page could be written to the page file with the
    // key in it.
    WipeObject(passwordKey);
    VirtualUnlock(passwordKey, sizeof passwordKey);
    if (contextPlace == nullptr) {
        FreeCipherContext(context);
    }
    return BuildOk;
}

uint32_t UnlockVaultHeader(uint8_t* header, const WCHAR* password) {
    VaultCipherContext* context = AllocCipherContext();
    if (context == nullptr) {
        return UnlockNoContext;
    }
    const uint32_t status =
        OpenKeyBlock(header, PasswordBytes(password), PasswordByteLength(password), context);
    FreeCipherContext(context);
    return status;
}

// The KeyBlock must already be deciphered in place, as a successful UnlockVaultHeader leaves it;
// otherwise the enciphered bytes would be sealed a second time. KeyWithPassword has to come first,
// because SealKeyBlock gets no password, only the context keyed here.
uint32_t RewrapVaultHeader(uint8_t* header, const WCHAR* newPassword) {
    VaultCipherContext* context = AllocCipherContext();
    if (context == nullptr) {
        return RewrapNoContext;
    }
    // The salt stays: only the stored form of the enciphered KeyBlock changes.
    uint8_t passwordKey[PasswordKeyLength];
    KeyWithPassword(*AsHeader(header), PasswordBytes(newPassword), PasswordByteLength(newPassword),
                    passwordKey, context);
    WipeObject(passwordKey);
    SealKeyBlock(header, context);
    FreeCipherContext(context);
    return RewrapOk;
}
