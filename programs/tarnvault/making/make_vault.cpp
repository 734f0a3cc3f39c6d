#include "making/make_vault.h"

#include "system/memory_lock.h"
#include "making/sector_batches.h"
#include "system/system_random.h"
#include "system/vault_file.h"

#include "base/guid_text.h"
#include "base/stream_path.h"
#include "base/wipe.h"
#include "crypto/aes_select.h"
#include "format/data_area.h"
#include "format/new_header.h"
#include "tarnvault.h"

#include <cstring>

namespace tv::cli {

namespace {

// What the system's generator gives for one header: the GUID's bytes, the
// vault key and the salt.
struct Drawn {
    uint8_t Guid[16];
    uint8_t VaultKey[32];
    uint8_t Salt[64];
};

// Everything secret of one making, in one record locked in memory and wiped
// on the way out.
struct Secrets {
    uint8_t Header[VaultHeaderSize];
    uint8_t PasswordKey[PasswordKeyLength];
    Drawn Material;
    VaultCipherContext Context;
};

MadeVault Make(Secrets& s, const std::u16string& path, const char16_t* password,
               uint64_t diskSize) {
    StartVaultHeader(s.Header);
    if (!SystemRandom(reinterpret_cast<uint8_t*>(&s.Material), sizeof s.Material)) {
        return {TV_CREATE_NO_RANDOMNESS, false};
    }
    auto* h = reinterpret_cast<VaultHeader*>(s.Header);
    std::memcpy(h->VaultKey, s.Material.VaultKey, sizeof h->VaultKey);
    std::memcpy(h->Salt, s.Material.Salt, sizeof h->Salt);
    MarkRandomGuid(s.Material.Guid);
    char16_t id[GuidTextUnits + 1];
    WriteGuidText(s.Material.Guid, id);
    static_assert(sizeof id == VaultIdTextBytes, "the identifier's text fills its room");

    // Settled before the key is set: a schedule serves the form that built it.
    SelectAesFormAnyVendor();
    const auto* units = reinterpret_cast<const TvChar16*>(password);
    FinishVaultHeader(s.Header, diskSize, reinterpret_cast<const uint8_t*>(id),
                      PasswordBytes(units), PasswordByteLength(units), s.PasswordKey, &s.Context);

    // A vault made in a stream would hide in another file and vanish with
    // any copy that keeps only the file's data: refused, as CreateDisk does.
    if (NamesFileStream(path.c_str())) {
        return {TV_CREATE_CANNOT_CREATE_OR_WRITE, false};
    }
    VaultFile file = CreateNewVaultFile(path);
    if (!file.Open()) {
        return {TV_CREATE_CANNOT_CREATE_OR_WRITE, false};
    }
    const uint64_t fileSize = diskSize + VaultDataOffset;
    if (!SetVaultFileLength(file, fileSize)) {
        SetVaultFileLength(file, 0); // best effort: leave an empty file, as CreateDisk does
        CloseVaultFile(file);
        return {TV_CREATE_CANNOT_SET_SIZE, true};
    }
    if (!WriteNewSectors(file, 0, diskSize / VaultSectorSize, &s.Context, nullptr) ||
        !FlushVaultFile(file)) {
        CloseVaultFile(file);
        return {TV_CREATE_CANNOT_CREATE_OR_WRITE, true};
    }
    // Bytes 205 to 511 stay as the length left them: zero.
    if (!WriteVaultFileAt(file, s.Header, VaultHeaderSize, 0) || !FlushVaultFile(file)) {
        CloseVaultFile(file);
        return {TV_CREATE_CANNOT_WRITE_HEADER, true};
    }
    CloseVaultFile(file);
    return {TV_CREATE_OK, true};
}

} // namespace

MadeVault MakeVaultFile(const std::u16string& path, const char16_t* password, uint64_t diskSize) {
    static Secrets secrets; // locked once, wiped after every use
    static const bool locked = [] {
        LockRegion(&secrets, sizeof secrets);
        return true;
    }();
    (void)locked;
    const MadeVault made = Make(secrets, path, password, diskSize);
    WipeObject(secrets);
    WipeStackBelow(); // the key derivation's and the header's spilled round keys
    return made;
}

} // namespace tv::cli
