// A run of new sectors as creation makes them (zero sectors enciphered under
// the password key at their counters), written the fast way: made in large
// batches on every core and written in order, one large write per batch.
// create fills a new vault's whole data area with it, resize the sectors it
// appends; the library's CreateDisk writes the same bytes one sector at a
// time.
#pragma once

#include "system/vault_file.h"

#include "crypto/cipher_context.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tv::cli {

// Sectors per batch, and so per write: 1 MiB.
constexpr size_t BatchSectors = 2048;

// Makes and writes sectors `first` up to `end` into the file at their
// offsets, in file order. Stops early, answering false, when a write fails,
// when memory for the batches cannot be had, or when `stop` (which a
// signal handler on any thread may set: a lock-free atomic) is no longer 0.
// Nothing is flushed.
bool WriteNewSectors(const VaultFile& file, uint64_t first, uint64_t end,
                     const VaultCipherContext* context, const std::atomic<int>* stop);

// The rate at which this processor makes new sectors the same way, with the
// whole machine's cores, in bytes per second, over about `seconds` (no file
// is written): what the benchmark shows beside the cipher rows.
double SectorMakingRate(const VaultCipherContext* context, double seconds, unsigned& threads);

} // namespace tv::cli
