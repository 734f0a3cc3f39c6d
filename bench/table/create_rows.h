// The creation rows: CreateDisk beside OpenSSL's table AES with the same
// writes, and beside its own enciphering and writing measured apart; and the
// peak resident set of one creation.
#pragma once

#include <cstdint>

namespace tv::bench {

// create/ours, /encipher_only, /writes_only and /openssl_table_and_writes,
// one iteration each, three repetitions, in seconds.
void RegisterCreateRows();

// Creates one vault of `size` bytes and prints this process's peak resident
// set in KiB; run in a fresh process. 0 when the vault was made.
int CreateForPeakRss(uint64_t size);

} // namespace tv::bench
