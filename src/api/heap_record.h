// Driver records and header copies on the process heap: allocated
// zero-filled, wiped before they are freed (a mount record holds the
// password, a header copy the vault key).
#pragma once

#include "../base/wipe.h"
#include "../platform/platform.h"

#include <cstddef>

template <class Record> Record* AllocRecord() {
    return static_cast<Record*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Record)));
}

inline void FreeBlock(void* block, size_t size) {
    Wipe(block, size);
    HeapFree(GetProcessHeap(), 0, block);
}

template <class Record> void FreeRecord(Record* record) {
    FreeBlock(record, sizeof(Record));
}
