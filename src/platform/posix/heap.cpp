// The process heap over malloc. Each block carries a small header so the
// layer can tell its own blocks, count the live ones and show a block's
// bytes at the moment it is freed.
#include "layer.h"

#include <cstdlib>
#include <cstring>

using tv::platform::Fail;

namespace {

struct BlockHeader {
    uint64_t magic;
    uint64_t size;
};
// Keeps the caller's bytes on malloc's 16-byte alignment.
static_assert(sizeof(BlockHeader) == 16, "block header keeps 16-byte alignment");

constexpr uint64_t LiveMagic = 0x746e76686561706cull; // cleared when the block is freed
// Blocks asked for without HEAP_ZERO_MEMORY start with this byte, so code
// that relies on zeroed memory it didn't ask for shows up in tests.
constexpr uint8_t UnzeroedFill = 0xA5;

char processHeap; // only its address matters: the one heap handle

} // namespace

HANDLE GetProcessHeap(void) {
    return &processHeap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    // HeapAlloc reports failure by a null result alone; the last error is not set.
    if (tv::platform::NextCall(tv::testcontrols::Op::HeapAlloc).fail) {
        return nullptr;
    }
    if (hHeap != &processHeap || dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + dwBytes));
    if (header == nullptr) {
        return nullptr;
    }
    header->magic = LiveMagic;
    header->size = dwBytes;
    void* data = header + 1;
    std::memset(data, (dwFlags & HEAP_ZERO_MEMORY) ? 0 : UnzeroedFill, dwBytes);
    tv::platform::BlockAllocated();
    return data;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    if (lpMem == nullptr) {
        return TRUE;
    }
    BlockHeader* header = static_cast<BlockHeader*>(lpMem) - 1;
    if (hHeap != &processHeap || header->magic != LiveMagic) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    tv::platform::BlockFreed(lpMem, size_t(header->size));
    header->magic = 0;
    std::free(header);
    return TRUE;
}
