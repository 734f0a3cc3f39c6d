// Choosing between the two forms of AES.
#pragma once

#include "cpuid.h"

#include <cstdint>

// Makes the processor form the active one when the processor qualifies;
// otherwise the active form stays as it is.
void SelectAesForm();

// The rule of the programs that encipher a whole disk's sectors (the Linux
// stand-in serving a disk, the tool making or growing a vault): the
// processor form wherever the processor has the AES instructions, whoever
// made it (ProcessorHasAes); otherwise the active form stays as it is. The
// two forms write the same bytes, so only the speed differs.
void SelectAesFormAnyVendor();
