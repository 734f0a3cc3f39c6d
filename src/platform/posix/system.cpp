// Time, identifiers, randomness and the module call the library makes at load.
#include "layer.h"

#include "../../base/guid_text.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>

using tv::platform::Fail;
using tv::testcontrols::Op;

namespace {

// Fills a buffer from the kernel's generator; false when it can't.
bool KernelRandom(void* buffer, size_t length) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

} // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    int64_t fixed = 0;
    if (tv::platform::FixedPerformanceCounter(fixed)) {
        lpPerformanceCount->QuadPart = fixed;
        return TRUE;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    lpPerformanceCount->QuadPart = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}

HRESULT CoCreateGuid(GUID* pguid) {
    if (tv::platform::NextCall(Op::CoCreateGuid).fail || pguid == nullptr) {
        return E_FAIL;
    }
    GUID guid;
    if (!KernelRandom(&guid, sizeof guid)) {
        return E_FAIL;
    }
    // RFC 4122 random GUID: version 4, variant 10xx.
    guid.Data3 = uint16_t((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = uint8_t((guid.Data4[0] & 0x3F) | 0x80);
    *pguid = guid;
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (tv::platform::NextCall(Op::StringFromGUID2).fail || lpsz == nullptr ||
        cchMax < int(GuidTextUnits) + 1) {
        return 0;
    }
    // The text's byte order: Data1, Data2, Data3 as numbers, then Data4 in order.
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(rguid.Data1 >> (24 - 8 * i));
    }
    bytes[4] = uint8_t(rguid.Data2 >> 8);
    bytes[5] = uint8_t(rguid.Data2);
    bytes[6] = uint8_t(rguid.Data3 >> 8);
    bytes[7] = uint8_t(rguid.Data3);
    for (int i = 0; i < 8; ++i) {
        bytes[8 + i] = rguid.Data4[i];
    }
    WriteGuidText(bytes, lpsz);
    return int(GuidTextUnits + 1);
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                         ULONG dwFlags) {
    if (tv::platform::NextCall(Op::BCryptGenRandom).fail) {
        return STATUS_UNSUCCESSFUL;
    }
    // Only the system-preferred generator exists here; no algorithm
    // providers can be opened, so no other handle is valid.
    if (hAlgorithm != nullptr || dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
        return hAlgorithm == nullptr && dwFlags != 0 ? STATUS_INVALID_PARAMETER
                                                     : STATUS_INVALID_HANDLE;
    }
    if (pbBuffer == nullptr && cbBuffer != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return KernelRandom(pbBuffer, cbBuffer) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
    // There are no thread notifications to switch off on Linux.
    return hLibModule != nullptr ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}
