// Choosing between the two forms of AES.
#pragma once

#include "cpuid.h"

#include <cstdint>

// Makes the processor form the active one when the processor qualifies;
// otherwise the active form stays as it is.
void SelectAesForm();
