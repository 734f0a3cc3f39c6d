// Choosing between the two forms of AES.
#pragma once

#include "cpuid.h"

#include <cstdint>

// Points the four entry points at the processor form when it qualifies.
void SelectAesForm();
