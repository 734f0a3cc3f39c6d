// tarnvault benchmark: the library's own cipher code measured on this
// processor: both AES forms and the three key sizes through the whitened
// mode, the rate at which create and resize make new sectors, both SHA-1
// forms, and the vault key's password derivation. The forms the library
// picks are marked.
#include "commands.h"
#include "making/sector_batches.h"
#include "text/exit_codes.h"
#include "text/text.h"

#include "base/wipe.h"
#include "crypto/aes_forms.h"
#include "crypto/aes_select.h"
#include "crypto/cpuid.h"
#include "crypto/sha1_forms.h"
#include "format/cipher_key.h"
#include "format/vault_key.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace tv::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Each figure is taken over about this long.
constexpr double MeasureSeconds = 0.15;
// 65,536 bytes is exactly 4,096 AES blocks of 16 bytes and 1,024 SHA-1 blocks of 64 bytes. Keep it
// a multiple of 64, or the divisions below would leave part of the buffer out while Rate still
// counts it.
constexpr size_t RunBytes = 64 * 1024;

// Repeats `work` (which handles `bytes` each time) for the measuring time;
// the rate in units of `bytes` per second.
template <typename Work> double Rate(Work work, double bytes) {
    const auto start = Clock::now();
    double done = 0;
    double seconds = 0;
    // The work runs before the time is looked at, so even one call longer than MeasureSeconds
    // gives a figure. The last call may overshoot, which is harmless because the real elapsed time
    // is the divisor: calls of 0.1 s run twice, and the rate is 2 * bytes / 0.2.
    do {
        work();
        done += bytes;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < MeasureSeconds);
    return done / seconds;
}

// The text is cut to 31 characters and a terminator if it would be longer. Fixed(1234.56, 1) gives
// "1234.6".
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Form points at one of the library's form objects and is not owned. The rates are in millions of
// bytes per second, not in units of 1,048,576.
struct AesRow {
    const AesForm* Form;
    uint32_t KeyBits;
    double EncryptMBs;
    double DecryptMBs;
};

// Times one form at one key size, encryption first and then decryption over the same buffer. The
// output is not compared with anything: only the speed is wanted here.
AesRow MeasureAes(const AesForm& form, uint32_t keyBits) {
    uint8_t key[32];
    for (uint32_t i = 0; i < 32; ++i) {
        // The largest value is 31 * 7 + 3 = 220, so the cast loses nothing. All 32 bytes are
        // filled whatever keyBits is, which covers the longest key, 256 bits.
        key[i] = uint8_t(i * 7 + 3); // a fixed key: nothing secret is measured
    }
    AesKeySchedule encrypt{};
    AesKeySchedule decrypt{};
    form.setEncryptKey(key, keyBits, &encrypt);
    form.setDecryptKey(key, keyBits, &decrypt);
    std::vector<uint8_t> data(RunBytes, 0x5A);
    // The counter is captured by reference and moves on by 4,096 blocks a call (1, 4097, 8193 and
    // so on), so no call repeats the last one's positions. Decryption carries on from where
    // encryption stopped, and so does not undo it.
    uint64_t counter = 1;
    const double encrypted = Rate(
        [&] {
            form.whitenedEncrypt(data.data(), RunBytes / 16, counter, &encrypt);
            counter += RunBytes / 16;
        },
        RunBytes);
    const double decrypted = Rate(
        [&] {
            form.whitenedDecrypt(data.data(), RunBytes / 16, counter, &decrypt);
            counter += RunBytes / 16;
        },
        RunBytes);
    WipeObject(encrypt);
    WipeObject(decrypt);
    // As an example, 3,000 runs in 0.15 s are 196,608,000 bytes, or 1,310,720,000 bytes per
    // second, reported as 1310.7.
    return {&form, keyBits, encrypted / 1e6, decrypted / 1e6};
}

// New sectors made as create and resize make them: their AES form (the
// processor's wherever it has the instructions), batches on every core, no
// file written.
struct CreationRow {
    const char* Form;
    unsigned Threads;
    double MBs;
};

CreationRow MeasureCreation() {
    // The form is chosen before the key is set and the sectors are made, and the name returned at
    // the end is read from the same current choice. This is a different choice from the one
    // RunBenchmark marks in the AES rows, so the two may name different forms.
    SelectAesFormAnyVendor();
    uint8_t key[32];
    for (uint32_t i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 5 + 1); // a fixed key: nothing secret is measured
    }
    VaultCipherContext context{};
    SetCipherKey(key, &context);
    unsigned threads = 0;
    // This measures for 0.3 s, twice the time of the other figures. threads is an output of the
    // call, so it must be read only afterwards.
    const double rate = SectorMakingRate(&context, 2 * MeasureSeconds, threads);
    WipeObject(context);
    return {CurrentAesForm().name, threads, rate / 1e6};
}

// Times the compression function alone: no padding or length block is added, so hash never becomes
// the digest of a message.
double MeasureSha1(const Sha1Form& form) {
    std::vector<uint8_t> data(RunBytes, 0xA5);
    // These are SHA-1's standard starting values. Each run goes on from the state the last one
    // left.
    uint32_t hash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    Sha1Schedule schedule{};
    const double rate =
        Rate([&] { form.compress(hash, data.data(), RunBytes / 64, &schedule); }, RunBytes);
    Sha1WipeSchedules(form, &schedule, 1);
    return rate / 1e6;
}

double MeasureDerivation() {
    const char16_t password[] = u"benchmark password";
    uint8_t salt[VaultSaltLength] = {};
    uint8_t key[PasswordKeyLength];
    const double rate = Rate(
        [&] {
            // The size less 2 drops the terminating char16_t: 18 characters make 36 bytes of the
            // array's 38. Counting 1 for each call makes Rate return derivations per second
            // instead of bytes.
            DerivePasswordKey(reinterpret_cast<const uint8_t*>(password), sizeof password - 2, salt,
                              key);
        },
        1);
    WipeObject(key);
    return rate;
}

} // namespace

int RunBenchmark(const Arguments& args) {
    // These two can differ: the processor may have AES instructions that the library does not
    // pick. The first decides what can be measured, the second which row is marked, and the note
    // at the end of the text report explains the difference.
    const bool processorAes = ProcessorHasAes();
    const bool libraryAes = HasAesInstructions() == 1;
    const bool processorSha = HasShaInstructions() == 1;
    std::vector<AesRow> rows;
    for (const AesForm* form : {&AesTableForm, &AesProcessorForm}) {
        // Running this form on a processor without the instructions would end the program with an
        // illegal instruction, so its rows are left out.
        if (form->processor && !processorAes) {
            continue;
        }
        for (const uint32_t bits : {128u, 192u, 256u}) {
            rows.push_back(MeasureAes(*form, bits));
        }
    }
    struct ShaRow {
        const Sha1Form* Form;
        double MBs;
    };
    // The plain form needs no special instructions, so it is measured on every processor and the
    // list is never empty.
    std::vector<ShaRow> shas = {{&Sha1PlainForm, MeasureSha1(Sha1PlainForm)}};
    if (processorSha) {
        shas.push_back({&Sha1ProcessorForm, MeasureSha1(Sha1ProcessorForm)});
    }
    const CreationRow creation = MeasureCreation();
    const double derivations = MeasureDerivation();

    // The library runs AES-256 in the form it picks, and the SHA-1 form it picks.
    const auto aesSelected = [&](const AesRow& row) {
        // Only a 256-bit row can be marked. With libraryAes false that is the table form's row,
        // even when the processor form was measured too and is faster.
        return row.KeyBits == 256 && row.Form->processor == libraryAes;
    };
    const auto shaSelected = [&](const ShaRow& row) {
        // Both sides are truth values. Without SHA instructions the plain row gives false == false
        // and is marked; with them it gives false == true and is not, while the processor row
        // gives true == true.
        return (row.Form == &Sha1ProcessorForm) == processorSha;
    };
    if (args.Json) {
        std::string aes;
        for (const AesRow& row : rows) {
            // The comma goes before each object except the first, so the array has none trailing.
            aes += std::string(aes.empty() ? "" : ",") + "{\"form\":" + JsonString(row.Form->name) +
                   ",\"key_bits\":" + std::to_string(row.KeyBits) +
                   ",\"encrypt_mb_s\":" + Fixed(row.EncryptMBs, 1) +
                   ",\"decrypt_mb_s\":" + Fixed(row.DecryptMBs, 1) +
                   ",\"selected\":" + (aesSelected(row) ? "true" : "false") + "}";
        }
        std::string sha;
        for (const ShaRow& row : shas) {
            sha += std::string(sha.empty() ? "" : ",") + "{\"form\":" + JsonString(row.Form->name) +
                   ",\"mb_s\":" + Fixed(row.MBs, 1) +
                   ",\"selected\":" + (shaSelected(row) ? "true" : "false") + "}";
        }
        Say(args,
            "{\"aes_whitened\":[" + aes + "],\"creation\":{\"form\":" + JsonString(creation.Form) +
                ",\"threads\":" + std::to_string(creation.Threads) +
                ",\"mb_s\":" + Fixed(creation.MBs, 1) + "},\"sha1\":[" + sha +
                "],\"password_derivation\":{\"iterations\":" + std::to_string(VaultKeyIterations) +
                ",\"per_second\":" + Fixed(derivations, 1) + "}}");
        return ExitOk;
    }
    std::string text = "  AES (whitened mode)   key      encrypt      decrypt\n";
    for (const AesRow& row : rows) {
        char line[128];
        // Rates are turned into text first and then padded as strings, which keeps the columns
        // aligned for numbers of different lengths. A line longer than 127 characters would be
        // cut.
        std::snprintf(line, sizeof line, "%s %-20s %3u %9s MB/s %7s MB/s\n",
                      aesSelected(row) ? "*" : " ", row.Form->name, unsigned(row.KeyBits),
                      Fixed(row.EncryptMBs, 1).c_str(), Fixed(row.DecryptMBs, 1).c_str());
        text += line;
    }
    text += "  vault creation (new sectors, AES-256 " + std::string(creation.Form) + " form, " +
            std::to_string(creation.Threads) + (creation.Threads == 1 ? " thread" : " threads") +
            "): " + Fixed(creation.MBs, 1) + " MB/s\n";
    text += "  SHA-1\n";
    for (const ShaRow& row : shas) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %-24s %9s MB/s\n", shaSelected(row) ? "*" : " ",
                      row.Form->name, Fixed(row.MBs, 1).c_str());
        text += line;
    }
    text += "  password derivation (PBKDF2-HMAC-SHA-1, " + std::to_string(VaultKeyIterations) +
            " iterations): " + Fixed(derivations, 1) + " per second\n";
    text += "* the form the library uses (AES-256 for vaults)";
    // Without this note a reader would see the slower table form marked beside a processor form
    // and take it for a mistake.
    if (processorAes && !libraryAes) {
        text += "; it uses the AES instructions on Intel processors only, create and resize "
                "wherever the processor has them";
    }
    Say(args, text);
    return ExitOk;
}

} // namespace tv::cli
