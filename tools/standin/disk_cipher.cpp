/*
 * Enciphers and deciphers runs of disk sectors in place under one vault key. OpenDiskCipher builds
 * the key schedules in either the processor's or the library's form and records which in
 * Processor; the sector calls follow that flag, so it must not change while the context is open.
 * CloseDiskCipher ends the use of the context.
 */
#include "disk_cipher.h"

#include "crypto/aes_ni.h"
#include "base/wipe.h"
#include "locked_buffer.h"
#include "crypto/whitened.h"
#include "vault/cipher.h"

#include <cpuid.h>

namespace standin {
namespace {

// The library's block mode takes at most 4 GiB - 1 bytes per call.
constexpr size_t SectorsPerCall = (size_t(1) << 20) / SectorBytes;

} // namespace

// __get_cpuid returns 0 when the processor lacks leaf 1, and ecx is then not consulted.
bool ProcessorHasAes() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0;
}

// useProcessor is taken at its word, so the caller must have learnt from ProcessorHasAes that the
// instructions exist. On false, Context is null.
bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32], bool useProcessor) {
    cipher->Context = AllocCipherContext();
    cipher->Processor = useProcessor;
    if (cipher->Context == nullptr) {
        return false;
    }
    if (useProcessor) {
        // Encryption first: the decryption schedule is built from it.
        AesNiSetEncryptKey(vaultKey, 32, &cipher->Context->EncryptSchedule);
        AesNiSetDecryptKey(vaultKey, 32, &cipher->Context->DecryptSchedule);
    } else {
        SetCipherKey(vaultKey, cipher->Context);
    }
    WipeStackBelow(); // what the key expansion spilled
    KeepOutOfDumps(cipher->Context, sizeof(*cipher->Context));
    return true;
}

void CloseDiskCipher(DiskCipher* cipher) {
    FreeCipherContext(cipher->Context);
    cipher->Context = nullptr;
}

namespace {

// Decrypt is a compile-time choice, so both directions share the same sector arithmetic and cannot
// drift apart.
template <bool Decrypt>
void TransformSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                      size_t sectors) {
    if (cipher.Processor) {
        // The processor form counts blocks in a size_t, so the whole run goes in one call.
        const size_t blocks = sectors * VaultBlocksPerSector;
        if constexpr (Decrypt) {
            WhitenedDecryptProcessor(data, blocks, VaultSectorCounter(firstSector),
                                     &cipher.Context->DecryptSchedule);
        } else {
            WhitenedEncryptProcessor(data, blocks, VaultSectorCounter(firstSector),
                                     &cipher.Context->EncryptSchedule);
        }
        return;
    }
    auto* const mode = Decrypt ? WhitenedDecrypt : WhitenedEncrypt;
    // The library's mode takes a 32-bit length, so the run is cut into pieces of at most 1 MiB.
    // With 512-byte sectors that is 2048 a call: 5000 sectors go as 2048, 2048 and 904. Each piece
    // starts from the counter of its own first sector.
    for (size_t done = 0; done < sectors; done += SectorsPerCall) {
        const size_t now = sectors - done < SectorsPerCall ? sectors - done : SectorsPerCall;
        mode(data + done * SectorBytes, uint32_t(now * SectorBytes),
             VaultSectorCounter(firstSector + done), cipher.Context);
    }
}

} // namespace

void EncipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                     size_t sectors) {
    TransformSectors<false>(cipher, data, firstSector, sectors);
    WipeStackBelow(); // round keys the block loop spilled
}

void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                     size_t sectors) {
    TransformSectors<true>(cipher, data, firstSector, sectors);
    WipeStackBelow(); // round keys the block loop spilled
}

} // namespace standin
