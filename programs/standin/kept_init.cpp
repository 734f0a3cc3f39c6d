#include "kept_init.h"

#include <cstring>

#include <linux/fuse.h>

namespace tv::standin {
namespace {

// The kernel numbers its requests from 2 upwards in steps of 2 (bit 0 marks
// an interrupt); no connection lives to reach this one.
constexpr uint64_t ReplayedId = uint64_t(1) << 62;

static_assert(sizeof(fuse_in_header) + sizeof(fuse_init_in) <= KeptInitBytes,
              "a whole INIT is kept");

} // namespace

bool KeepInit(const void* request, size_t bytes, KeptInit* kept) {
    fuse_in_header header;
    if (bytes < sizeof(header)) {
        return false;
    }
    std::memcpy(&header, request, sizeof(header));
    if (header.opcode != FUSE_INIT || bytes > KeptInitBytes || header.len != bytes) {
        return false;
    }
    std::memcpy(kept->Request, request, bytes);
    kept->Bytes = uint32_t(bytes);
    return true;
}

bool ReplayedInit(const KeptInit& kept, uint8_t* out, size_t* bytes) {
    fuse_in_header header;
    if (kept.Bytes < sizeof(header) + offsetof(fuse_init_in, max_readahead) ||
        kept.Bytes > KeptInitBytes) {
        return false;
    }
    std::memcpy(&header, kept.Request, sizeof(header));
    if (header.opcode != FUSE_INIT || header.len != kept.Bytes) {
        return false;
    }
    header.unique = ReplayedId;
    std::memcpy(out, kept.Request, kept.Bytes);
    std::memcpy(out, &header, sizeof(header));
    *bytes = kept.Bytes;
    return true;
}

} // namespace tv::standin
