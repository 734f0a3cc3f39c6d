// Putting a vault under a new password: the KeyBlock is opened and wrapped
// again in place; the key, the salt and the data area stay as they are.
#pragma once

#include "../platform/platform.h"

#include <cstdint>

// ChangeVaultPassword from the opening of the file on, for a recognised
// vault that is not mounted and passwords that passed the rules; answers in
// its table.
uint32_t ChangeHeaderPassword(const WCHAR* vaultPath, uint32_t headerSize,
                              const WCHAR* currentPassword, const WCHAR* newPassword);
