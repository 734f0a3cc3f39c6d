/*
 * Holds the inputs the benchmark rows share, filled with fixed patterns so that runs are
 * comparable; FillInputs must run before a row uses the salt or the data.
 */
#include "bench_inputs.h"

namespace tv::bench {

const char16_t Password[29] = u"correct horse battery staple";
static_assert(sizeof Password == 2 * 29, "the password and its terminator");
uint8_t Salt[64];
std::vector<uint8_t> Mebibyte(1 << 20);
fs::path ScratchDir;
uint64_t CreateSize = 512ull << 20;

void FillInputs() {
    for (size_t i = 0; i < Mebibyte.size(); ++i) {
        Mebibyte[i] = uint8_t(i * 131 + 7);
    }
    for (int i = 0; i < 64; ++i) {
        Salt[i] = uint8_t(i);
    }
}

void KeyBytes(uint8_t key[32]) {
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 11 + 1);
    }
}

} // namespace tv::bench
