// A FUSE session's INIT, kept for a successor. The kernel sends INIT once,
// to the first reader of a new FUSE device; libfuse answers every other
// request of a session that has not seen one with EIO. A successor handed
// the live device therefore gives its new session the very INIT the kernel
// sent (the same version and flags, so libfuse settles on the same limits),
// relabelled with a request id the kernel never gives: libfuse's answer to
// it finds no request, the kernel refuses that write (ENOENT, which libfuse
// takes silently as an interrupted request) and nothing reaches the
// connection, which keeps what it agreed on at its mount.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::standin {

// An INIT request as the kernel sent it, header and arguments (104 bytes at
// protocol 7.36 and later).
constexpr size_t KeptInitBytes = 128;

struct KeptInit {
    uint32_t Bytes; // 0: none seen yet
    uint8_t Request[KeptInitBytes];
};

// Keeps request in *kept when it is the kernel's INIT; true when it was.
bool KeepInit(const void* request, size_t bytes, KeptInit* kept);

// The kept INIT as a request for a resumed session: true and *bytes set
// when there is a whole one, copied into out (KeptInitBytes) with an id
// that no kernel request has.
bool ReplayedInit(const KeptInit& kept, uint8_t* out, size_t* bytes);

} // namespace tv::standin
