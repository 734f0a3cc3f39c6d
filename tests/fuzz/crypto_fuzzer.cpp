// Differential fuzzing of the crypto primitives against OpenSSL's libcrypto:
// both AES forms with any key-length value, the whitened mode against a
// model built on OpenSSL's AES, SHA-1 fed in arbitrary pieces, HMAC-SHA-1
// with keys of 0 to 510 bytes and PBKDF2 with short iteration counts, each
// of the last three with either SHA-1 form active, and the two forms'
// compressions (runs of blocks, pairs) against each other. Every output is a
// heap block of exactly its size, so a write past it is caught.
#include "fuzz_check.h"
#include "support/forms/aes_form_list.h"
#include "support/forms/sha1_form_list.h"

#include "crypto/hmac_sha1.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha1.h"
#include "crypto/whitened.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The ways the library hashes a whole message, each fed in pieces.
struct Sha1Digester {
    // Reported when this way of hashing disagrees with OpenSSL, to tell the table's entries apart.
    const char* name;
    void (*digest)(const std::vector<std::vector<uint8_t>>& pieces, uint8_t* digest);
};
const Sha1Digester Sha1Digesters[] = {
    {"streaming",
     [](const std::vector<std::vector<uint8_t>>& pieces, uint8_t* digest) {
         // With no pieces this yields the digest of the empty message. An empty piece may pass a
         // null pointer with length 0, since an empty vector's data() can be null.
         Sha1Context context;
         Sha1Begin(&context);
         for (const auto& piece : pieces) {
             Sha1Update(piece.data(), uint32_t(piece.size()), &context);
         }
         Sha1End(digest, &context);
     }},
};

// A heap block of exactly the bytes' size holding them.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    // A vector may have spare capacity behind its last byte, where a stray read would go
    // unnoticed; this block has none. For zero bytes, new still returns a non-null pointer, and
    // the copy is skipped because the source pointer may be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty()) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    }
    return copy;
}

bool AcceptedKeyLength(uint32_t keyLength) {
    // The first three are sizes in bytes, the last three the same sizes in bits.
    for (uint32_t accepted : {16u, 24u, 32u, 128u, 192u, 256u}) {
        if (keyLength == accepted) {
            return true;
        }
    }
    return false;
}

uint32_t KeyBytes(uint32_t keyLength) {
    // 128, 192 and 256 become 16, 24 and 32. Call this only for an accepted length: 40 would give
    // 5, which is no AES key size.
    return keyLength > 32 ? keyLength / 8 : keyLength;
}

struct EvpDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-ECB over whole blocks with OpenSSL: the oracle of both forms.
void OpenSslAes(const uint8_t* key, uint32_t keyBytes, bool encrypt, const uint8_t* in,
                uint8_t* out, size_t length) {
    // Sizes other than 16 and 24 select AES-256, which reads 32 key bytes, so callers must pass
    // 16, 24 or 32 and a buffer that long.
    const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                               : keyBytes == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, EvpDeleter> ctx(EVP_CIPHER_CTX_new());
    FUZZ_CHECK(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt) == 1);
    // With padding on, OpenSSL holds back the last block when decrypting, and the size check below
    // would fail. With it off and only whole blocks given, no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0;
    // For length 0 the update is skipped, and written keeps its 0 to satisfy the next check.
    FUZZ_CHECK(length == 0 || EVP_CipherUpdate(ctx.get(), out, &written, in, int(length)) == 1);
    FUZZ_CHECK(size_t(written) == length);
}

std::vector<const tv::test::AesForm*> UsableForms() {
    // The table form is in the list unconditionally, so the list is never empty and size() - 1 is
    // a valid upper bound for the index picked later.
    std::vector<const tv::test::AesForm*> forms{&tv::test::TableForm};
    if (ProcessorHasAes()) {
        forms.push_back(&tv::test::ProcessorForm);
    }
    return forms;
}

void FuzzAes(FuzzedDataProvider& in, const tv::test::AesForm& form) {
    // Half the time one of the accepted lengths, else any value at all.
    static const uint32_t accepted[] = {16, 24, 32, 128, 192, 256};
    const uint32_t keyLength = in.ConsumeBool() ? accepted[in.ConsumeIntegralInRange(0, 5)]
                                                : in.ConsumeIntegral<uint32_t>();
    // The provider returns fewer bytes when the input runs out. The zero-filled 32-byte buffer
    // gives the key setters enough to read for the longest key.
    const std::vector<uint8_t> key = in.ConsumeBytes<uint8_t>(32);
    std::vector<uint8_t> keyBuffer(32, 0);
    std::copy(key.begin(), key.end(), keyBuffer.begin());

    VaultCipherContext context;
    // The pattern makes writes visible: the copy taken next shows whether a refused key changed
    // anything, and where an accepted one stopped writing.
    std::memset(&context, 0xA5, sizeof context);
    VaultCipherContext before = context;
    const uint32_t encryptResult =
        form.setEncryptKey(keyBuffer.data(), keyLength, &context.EncryptSchedule);
    const uint32_t decryptResult =
        form.setDecryptKey(keyBuffer.data(), keyLength, &context.DecryptSchedule);
    if (!AcceptedKeyLength(keyLength)) {
        // Refused: result 1 from the table form, and nothing written by either.
        if (!form.processor) {
            FUZZ_CHECK(encryptResult == 1 && decryptResult == 1);
        }
        FUZZ_CHECK(SameBytes(&context, &before, sizeof context));
        return;
    }
    FUZZ_CHECK(encryptResult == 0 && decryptResult == 0);
    const uint32_t keyBytes = KeyBytes(keyLength);
    // 16, 24 and 32 key bytes give 10, 12 and 14 rounds, so the round information must read 160,
    // 192 or 224.
    const uint32_t rounds = keyBytes / 4 + 6;
    FUZZ_CHECK(uint32_t{context.EncryptSchedule.roundInfo} == 16 * rounds);
    FUZZ_CHECK(uint32_t{context.DecryptSchedule.roundInfo} == 16 * rounds);
    if (!form.processor) {
        // The table form writes 4(Nr+1) words and leaves the rest as it was.
        const size_t used = 16 * size_t(rounds + 1);
        // For a 16-byte key, 10 rounds fill 11 * 16 = 176 bytes, or 44 words. The comparison runs
        // from there up to the round information, which the setter does change.
        const auto* enc = ScheduleBytes(&context.EncryptSchedule);
        const auto* old = ScheduleBytes(&before.EncryptSchedule);
        FUZZ_CHECK(SameBytes(enc + used, old + used, AesRoundInfoOffset - used));
    }

    const std::vector<uint8_t> blocks = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 64));
    // A partial block at the end is dropped: 50 bytes leave 48 to test.
    const size_t length = blocks.size() / 16 * 16;
    std::vector<uint8_t> expected(length), decrypted(length);
    // The same input is both enciphered and deciphered by OpenSSL, so the form's decryption is
    // checked against the oracle and not just as the inverse of its encryption.
    OpenSslAes(keyBuffer.data(), keyBytes, true, blocks.data(), expected.data(), length);
    OpenSslAes(keyBuffer.data(), keyBytes, false, blocks.data(), decrypted.data(), length);
    for (size_t offset = 0; offset < length; offset += 16) {
        // Separate blocks, exactly 16 bytes each on the heap, and in place.
        std::unique_ptr<uint8_t[]> plain(new uint8_t[16]), out(new uint8_t[16]);
        std::memcpy(plain.get(), blocks.data() + offset, 16);
        FUZZ_CHECK(form.encryptBlock(plain.get(), out.get(), &context.EncryptSchedule) == 0);
        FUZZ_CHECK(SameBytes(out.get(), expected.data() + offset, 16));
        // In place: out still holds the ciphertext and must turn back into the plaintext.
        FUZZ_CHECK(form.decryptBlock(out.get(), out.get(), &context.DecryptSchedule) == 0);
        FUZZ_CHECK(SameBytes(out.get(), plain.get(), 16));
        // Here the plaintext is treated as ciphertext. A fault shared by encryption and decryption
        // would cancel out in the round trip above but not here.
        FUZZ_CHECK(form.decryptBlock(plain.get(), out.get(), &context.DecryptSchedule) == 0);
        FUZZ_CHECK(SameBytes(out.get(), decrypted.data() + offset, 16));
    }

    // A schedule whose round information is not valid: result 1, out untouched.
    const uint32_t roundInfo = in.ConsumeIntegral<uint32_t>();
    const uint8_t low = uint8_t(roundInfo);
    // Only the low byte is looked at, so a value such as 0x1A0, whose low byte is 160, is passed
    // over rather than expected to fail.
    if (low != 160 && low != 192 && low != 224) {
        // This spoils both schedules, so it has to come after the block checks that use them.
        context.EncryptSchedule.roundInfo = roundInfo;
        context.DecryptSchedule.roundInfo = roundInfo;
        uint8_t block[16] = {1, 2, 3}, out[16];
        std::memset(out, 0x5C, sizeof out);
        FUZZ_CHECK(form.encryptBlock(block, out, &context.EncryptSchedule) == 1);
        FUZZ_CHECK(form.decryptBlock(block, out, &context.DecryptSchedule) == 1);
        for (uint8_t b : out) {
            FUZZ_CHECK(b == 0x5C);
        }
    }
}

// The whitened mode as its definition reads: E(P xor W) xor W per block, W
// holding the counter t and t + 1 little-endian, t one higher each block.
void WhitenedModel(bool encrypt, const uint8_t* key, uint32_t keyBytes, uint8_t* buffer,
                   size_t length, uint64_t counter) {
    // A tail shorter than 16 bytes is left alone, as the mode leaves it. The unsigned counter
    // wraps from 2^64 - 1 to 0.
    for (size_t offset = 0; offset + 16 <= length; offset += 16, ++counter) {
        uint8_t whitening[16];
        for (int i = 0; i < 8; ++i) {
            // Lowest byte first: a counter of 0x0102 gives 02 01 and then six zero bytes, and the
            // second half starts 03 01.
            whitening[i] = uint8_t(counter >> (8 * i));
            whitening[8 + i] = uint8_t((counter + 1) >> (8 * i));
        }
        uint8_t block[16];
        for (int i = 0; i < 16; ++i) {
            block[i] = buffer[offset + i] ^ whitening[i];
        }
        OpenSslAes(key, keyBytes, encrypt, block, block, 16);
        for (int i = 0; i < 16; ++i) {
            buffer[offset + i] = block[i] ^ whitening[i];
        }
    }
}

void FuzzWhitened(FuzzedDataProvider& in, const tv::test::AesForm& form) {
    static const uint32_t sizes[] = {16, 24, 32};
    const uint32_t keyBytes = sizes[in.ConsumeIntegralInRange(0, 2)];
    std::vector<uint8_t> key = in.ConsumeBytes<uint8_t>(keyBytes);
    // A short input gives a short key. It is filled up with zeros because the key setters and
    // OpenSSL read keyBytes bytes whatever was consumed.
    key.resize(keyBytes, 0);
    const uint64_t counter = in.ConsumeIntegral<uint64_t>();
    // Up to 600 bytes is 37 blocks and a tail of 8, so long runs and partial last blocks both
    // occur.
    const std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 600));

    std::unique_ptr<VaultCipherContext> context(new VaultCipherContext{});
    // The schedules are built by the same form that is made active next, so keys and block
    // functions belong together.
    tv::test::SetKeys(form, key.data(), keyBytes, context.get());
    // The mode reaches AES through the entry points: make this form active.
    AesActiveForm.store(form.processor ? &AesProcessorForm : &AesTableForm);

    const size_t length = data.size();
    const auto buffer = Exact(data);
    std::vector<uint8_t> model = data;
    WhitenedEncrypt(buffer.get(), uint32_t(length), counter, context.get());
    WhitenedModel(true, key.data(), keyBytes, model.data(), length, counter);
    FUZZ_CHECK(SameBytes(buffer.get(), model.data(), length));

    WhitenedDecrypt(buffer.get(), uint32_t(length), counter, context.get());
    FUZZ_CHECK(SameBytes(buffer.get(), data.data(), length));
    // The buffer is back to the input data, which the check before has proved, so this deciphers
    // arbitrary bytes. The model starts from the same data and must agree.
    WhitenedDecrypt(buffer.get(), uint32_t(length), counter, context.get());
    model = data;
    WhitenedModel(false, key.data(), keyBytes, model.data(), length, counter);
    FUZZ_CHECK(SameBytes(buffer.get(), model.data(), length));
}

void FuzzSha1(FuzzedDataProvider& in) {
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<uint8_t> whole;
    const int count = in.ConsumeIntegralInRange(0, 12);
    // Stops early once the input is used up. No pieces at all is a valid case and hashes the empty
    // message.
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        // A piece of up to 300 bytes can complete several blocks in one update; a length of 0
        // gives an empty update.
        pieces.push_back(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 300)));
        whole.insert(whole.end(), pieces.back().begin(), pieces.back().end());
    }
    uint8_t expected[SHA_DIGEST_LENGTH];
    // The temporary copy lives until the end of this full expression, so its pointer is good for
    // the whole call.
    SHA1(Exact(whole).get(), whole.size(), expected);
    for (const Sha1Digester& digester : Sha1Digesters) {
        std::unique_ptr<uint8_t[]> digest(new uint8_t[Sha1DigestSize]);
        digester.digest(pieces, digest.get());
        if (std::memcmp(digest.get(), expected, Sha1DigestSize) != 0) {
            FuzzFail("SHA-1 differs from OpenSSL", digester.name);
        }
    }
}

void FuzzHmac(FuzzedDataProvider& in) {
    // HMAC-SHA-1 uses keys of up to 64 bytes directly and hashes longer ones first; 0 to 510
    // reaches both sides of that limit.
    const std::vector<uint8_t> key = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 510));
    // Takes everything that is left, so whatever else is read from the input must be read before
    // it.
    const std::vector<uint8_t> data = in.ConsumeRemainingBytes<uint8_t>();
    // Exactly sized copies, so that a read past either is caught.
    const auto keyCopy = Exact(key);
    const auto dataCopy = Exact(data);
    std::unique_ptr<uint8_t[]> mac(new uint8_t[20]);
    HmacSha1(keyCopy.get(), int32_t(key.size()), dataCopy.get(), uint32_t(data.size()), mac.get());
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    FUZZ_CHECK(HMAC(EVP_sha1(), keyCopy.get(), int(key.size()), dataCopy.get(), data.size(),
                    expected, &length) != nullptr);
    // The length is checked first, so the 20 bytes compared are ones OpenSSL has written.
    FUZZ_CHECK(length == 20 && SameBytes(mac.get(), expected, 20));
}

void FuzzPbkdf2(FuzzedDataProvider& in) {
    // At least one iteration, and few of them, since the cost grows with iterations times output
    // blocks.
    const uint32_t iterations = in.ConsumeIntegralInRange<uint32_t>(1, 4);
    // The output is built from 20-byte blocks, so 100 bytes takes five. Lengths in between, such
    // as 50, make it cut the last block short.
    const uint32_t keyLength = in.ConsumeIntegralInRange<uint32_t>(0, 100);
    const std::vector<uint8_t> password =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 200));
    const std::vector<uint8_t> salt = in.ConsumeRemainingBytes<uint8_t>();
    const auto passwordCopy = Exact(password);
    const auto saltCopy = Exact(salt);
    // For length 0 this is an empty block, in which a write of even one byte is out of bounds.
    std::unique_ptr<uint8_t[]> key(new uint8_t[keyLength]);
    Pbkdf2HmacSha1(passwordCopy.get(), uint32_t(password.size()), saltCopy.get(),
                   uint32_t(salt.size()), iterations, key.get(), keyLength);
    // One byte more than needed, so that OpenSSL gets a real pointer even when keyLength is 0. The
    // extra byte is not compared.
    std::vector<uint8_t> expected(keyLength + 1);
    FUZZ_CHECK(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passwordCopy.get()),
                                      int(password.size()), saltCopy.get(), int(salt.size()),
                                      int(iterations), int(keyLength), expected.data()) == 1);
    FUZZ_CHECK(SameBytes(key.get(), expected.data(), keyLength));
}

// The SHA-1 compression forms this processor can run.
std::vector<const Sha1Form*> UsableSha1Forms() {
    // The plain form is in the list on any processor, so there is at least one form to choose.
    std::vector<const Sha1Form*> forms{&Sha1PlainForm};
    if (tv::test::ProcessorHasShaInstructions()) {
        forms.push_back(&Sha1ProcessorForm);
    }
    return forms;
}

// One form's run of blocks and pair against single plain compressions, from
// any chaining values, on blocks at any byte offset.
void FuzzCompress(FuzzedDataProvider& in, const Sha1Form& form) {
    uint32_t startA[5], startB[5];
    for (int i = 0; i < 5; ++i) {
        startA[i] = in.ConsumeIntegral<uint32_t>();
        startB[i] = in.ConsumeIntegral<uint32_t>();
    }
    const size_t count = in.ConsumeIntegralInRange<size_t>(1, 8);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(64 * count);
    // Compression reads whole blocks, so an input too short for the chosen count ends the run here
    // without a comparison.
    if (bytes.size() < 64 * count) {
        return;
    }
    const auto blocks = Exact(bytes);
    // Working space for two streams, as compressPair takes it. The calls below share it, so a
    // result must not depend on what an earlier call left there.
    Sha1Schedule schedules[2];
    uint32_t expected[5], ours[5];
    std::memcpy(expected, startA, sizeof expected);
    // The expected value chains through the blocks one at a time: a block's output is the next
    // one's starting value, which is what a run must reproduce.
    for (size_t i = 0; i < count; ++i) {
        Sha1PlainForm.compress(expected, blocks.get() + 64 * i, 1, schedules);
    }
    std::memcpy(ours, startA, sizeof ours);
    form.compress(ours, blocks.get(), count, schedules);
    if (std::memcmp(ours, expected, sizeof ours) != 0) {
        FuzzFail("SHA-1 run of blocks differs from single compressions", form.name);
    }
    // With a count of 1, first and last are the same block, so both streams of the pair read the
    // same bytes under their separate chaining values.
    const uint8_t* last = blocks.get() + 64 * (count - 1);
    uint32_t a[5], b[5], singleA[5], singleB[5];
    std::memcpy(a, startA, sizeof a);
    std::memcpy(b, startB, sizeof b);
    std::memcpy(singleA, startA, sizeof a);
    std::memcpy(singleB, startB, sizeof b);
    Sha1PlainForm.compress(singleA, blocks.get(), 1, schedules);
    Sha1PlainForm.compress(singleB, last, 1, schedules);
    form.compressPair(a, blocks.get(), b, last, schedules);
    // Both streams are compared, since a pair that swapped or mixed their states could still get
    // one of them right.
    if (std::memcmp(a, singleA, sizeof a) != 0 || std::memcmp(b, singleB, sizeof b) != 0) {
        FuzzFail("SHA-1 pair differs from single compressions", form.name);
    }
}

} // namespace

// Turns one input into one run of one target. The provider takes integers from the end of the data
// and byte strings from its front, so changing the order or ranges of these reads changes what a
// stored input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lists depend only on the processor, so they are built on the first call and kept for
    // later ones.
    static const std::vector<const tv::test::AesForm*> forms = UsableForms();
    static const std::vector<const Sha1Form*> sha1Forms = UsableSha1Forms();
    FuzzedDataProvider in(data, size);
    const int target = in.ConsumeIntegralInRange(0, 5);
    // Read for the AES targets as well, so the bytes that follow are laid out alike whichever
    // target is picked.
    const Sha1Form* sha1Form =
        sha1Forms[in.ConsumeIntegralInRange<size_t>(0, sha1Forms.size() - 1)];
    // A named local, so it lives until the function returns and covers the whole switch.
    tv::test::ActiveSha1Form active(sha1Form);
    switch (target) {
    case 0:
        FuzzAes(in, *forms[in.ConsumeIntegralInRange<size_t>(0, forms.size() - 1)]);
        break;
    case 1:
        FuzzWhitened(in, *forms[in.ConsumeIntegralInRange<size_t>(0, forms.size() - 1)]);
        break;
    case 2:
        FuzzSha1(in);
        break;
    case 3:
        FuzzHmac(in);
        break;
    case 4:
        FuzzPbkdf2(in);
        break;
    default:
        // Target 5 ends up here. The form is passed by reference and called through its own
        // pointers, beside the plain form.
        FuzzCompress(in, *sha1Form);
        break;
    }
    return 0;
}
