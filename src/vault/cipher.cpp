#include "cipher.h"

#include "../base/wipe.h"
#include "../crypto/aes_select.h"
#include "../platform/platform.h"

VaultCipherContext* AllocCipherContext() {
    auto* context = static_cast<VaultCipherContext*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(VaultCipherContext)));
    if (context == nullptr) {
        return nullptr;
    }
    VirtualLock(context, sizeof *context); // best effort: the context works unlocked too
    // Settle the AES form before any schedule exists.
    SelectAesForm();
    return context;
}

void FreeCipherContext(VaultCipherContext* context) {
    if (context == nullptr) {
        return;
    }
    WipeObject(*context);
    VirtualUnlock(context, sizeof *context);
    HeapFree(GetProcessHeap(), 0, context);
}
