// A base header that reaches up into the vault layer: the layer check must refuse it.
#pragma once

#include "../vault/above.h"
