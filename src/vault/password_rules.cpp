/*
 * Checks password length with a bounded count: 7 units are too short, 257 too long, null is
 * neither.
 */
#include "password_rules.h"

#include "wide_string.h"

bool IsPasswordTooShort(const WCHAR* password) {
    return password != nullptr && WideUnitsUpTo(password, MinPasswordUnits) < MinPasswordUnits;
}

bool IsPasswordTooLong(const WCHAR* password) {
    return password != nullptr && WideUnitsUpTo(password, MaxPasswordUnits) > MaxPasswordUnits;
}
