/*
 * Counts a string's units within a bound: limit 8 answers 9 for 300 units.
 */
#include "wide_string.h"

uint32_t WideUnitsUpTo(const WCHAR* text, uint32_t limit) {
    uint32_t units = 0;
    while (units <= limit && text[units] != 0) {
        ++units;
    }
    return units;
}
