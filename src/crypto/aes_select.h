// Choosing between the two forms of AES.
#pragma once

#include "cpuid.h"

#include <cstdint>

// 1 when the processor is "GenuineIntel", has a standard function above 0
// and reports the AES instructions (CPUID.1:ECX bit 25); else 0.
int32_t HasAesInstructions();
// Points the four entry points at the processor form when it qualifies.
void SelectAesForm();
