// Wiping secrets. Below every other folder: the platform layer, the crypto
// code and the tools all wipe with it.
#pragma once

#include <cstddef>
#include <type_traits>

// Zero a region, then zero it again byte by byte, in a way that the
// optimiser cannot drop even when the memory is freed right after. The one
// wipe of the library, its platform layer and its tools.
void Wipe(void* region, size_t length);

// Wipes one object or array whole, its size taken from its type. A pointer
// is refused: wipe what it points at (WipeObject(*p)) or give the length.
template <class T> void WipeObject(T& object) {
    static_assert(!std::is_pointer_v<T>, "wipe the pointed-to object, not the pointer");
    static_assert(std::is_trivially_copyable_v<T>, "only plain records and arrays are wiped");
    Wipe(&object, sizeof object);
}

// Wipes the stretch of stack just below the caller's frame, where the
// functions it has called and returned from kept the registers they spilled
// and saved: compiler temporaries that no buffer of ours names.
void WipeStackBelow();
