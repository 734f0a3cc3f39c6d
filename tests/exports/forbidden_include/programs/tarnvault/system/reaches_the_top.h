// The tool's system layer reaching the folder's top: refused, since a
// sub-folder's rule does not name the folder above it.
#pragma once

#include "processor_forms.h"
