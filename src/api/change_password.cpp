// ChangeVaultPassword: the password rules, recognition and the driver's
// word that the vault is not mounted come first; then the header is
// rewrapped in place.
#include "tarnvault.h"

#include "../vault/header_password.h"
#include "../vault/password_rules.h"

// The checks run in a fixed order and the first failure decides the result: null, too short, too
// long, each for the current password before the new one. A current password that is too long
// together with a new one that is too short therefore gives TV_CHANGE_NEW_TOO_SHORT.
extern "C" TARNVAULT_API uint32_t ChangeVaultPassword(const TvChar16* vaultPath,
                                                      const TvChar16* currentPassword,
                                                      const TvChar16* newPassword) {
    if (currentPassword == nullptr) {
        return TV_CHANGE_NO_CURRENT_PASSWORD;
    }
    if (newPassword == nullptr) {
        return TV_CHANGE_NO_NEW_PASSWORD;
    }
    if (IsPasswordTooShort(currentPassword)) {
        return TV_CHANGE_CURRENT_TOO_SHORT;
    }
    if (IsPasswordTooShort(newPassword)) {
        return TV_CHANGE_NEW_TOO_SHORT;
    }
    if (IsPasswordTooLong(currentPassword)) {
        return TV_CHANGE_CURRENT_TOO_LONG;
    }
    if (IsPasswordTooLong(newPassword)) {
        return TV_CHANGE_NEW_TOO_LONG;
    }
    uint32_t headerSize = 0;
    if (!IsFileVault(vaultPath, nullptr, &headerSize, nullptr)) {
        return TV_CHANGE_NOT_A_VAULT;
    }
    uint8_t mounted = 0;
    // Any status but TV_STATUS_OK stops the change, an unreachable driver included, because the
    // header may only be rewritten once the driver has said that the vault is not mounted.
    if (GetVaultFileStatus(vaultPath, &mounted, nullptr) != TV_STATUS_OK) {
        return TV_CHANGE_MOUNT_STATE_UNKNOWN;
    }
    if (mounted != 0) {
        return TV_CHANGE_MOUNTED;
    }

    return ChangeHeaderPassword(vaultPath, headerSize, currentPassword, newPassword);
}
