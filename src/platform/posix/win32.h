// Win32 declarations for the Linux build: the types, constants and functions
// that the library calls, with Windows' names and values. Implemented over
// POSIX in this folder.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint8_t* PUCHAR;
typedef uint16_t WORD;
// Fixed-width types keep DWORD, LONG and ULONG at 32 bits as on Windows; long is 64 bits on 64-bit
// Linux and would change record layouts.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef size_t SIZE_T;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
// Module, instance and window handles are all plain void pointers here, so the compiler won't
// catch one passed for another.
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
// Not wchar_t, which is 32 bits wide on Linux: text for these functions is written with u""
// literals.
typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* LPOLESTR;
typedef int32_t HRESULT;
typedef int32_t NTSTATUS;
typedef uintptr_t WPARAM;
// Pointer-sized, because a message can carry an address in it: SendMessageTimeoutW casts lParam
// back to a pointer for WM_DEVICECHANGE.
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* BCRYPT_ALG_HANDLE;

// Both views share the same eight bytes. On a little-endian machine a QuadPart of 0x100000002
// reads as LowPart 2 and HighPart 1.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, so CoCreateGuid can fill the
// whole struct with random bytes.
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef const GUID& REFGUID;

// Left incomplete: callers can pass pointers to these, null included, but can't create one.
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
} DEV_BROADCAST_VOLUME;
// The members take 18 bytes and 4-byte alignment rounds that up to 20. SendMessageTimeoutW copies
// this many bytes from lParam, so the caller's record must be at least this long.
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20, "DEV_BROADCAST_VOLUME layout");

#define WINAPI
#define TRUE 1
#define FALSE 0
// All bits set, not null: a null check doesn't detect a failed CreateFileW.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// 0xFFFFFFFF can also be the low half of a real position, such as 0x1FFFFFFFF, so the value alone
// doesn't prove failure.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define DELETE 0x00010000u
// Single bits to be combined with OR. A bit left out is a denial: share mode 0 makes
// ClaimShareMarks place all three denial marks.
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
// Consecutive values, not bits: exactly one is passed, and they can't be combined.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define FILE_TYPE_UNKNOWN 0x0u
#define FILE_TYPE_DISK 0x1u
#define FILE_TYPE_CHAR 0x2u
#define FILE_TYPE_PIPE 0x3u

#define HEAP_ZERO_MEMORY 0x8u

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_SEEK 25u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_NOT_LOCKED 158u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_NOACCESS 998u
// VirtualLock reports this when mlock fails with ENOMEM, EAGAIN or EPERM.
#define ERROR_WORKING_SET_QUOTA 1453u

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define FILE_DEVICE_UNKNOWN 0x22u
#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
// Fields are shifted but not masked, so a function number above 0xFFF would spill into the access
// bits. Device 0x22 with function 0x800, buffered and any access, gives 0x220000 | 0x2000 =
// 0x222000.
#define CTL_CODE(DeviceType, Function, Method, Access)                                             \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNF_PATHW 0x0005u
// Masks out the item type before comparing, so other flag bits don't hide a SHCNF_PATHW item.
#define SHCNF_TYPE 0x00FFu

#define HWND_BROADCAST ((HWND)(uintptr_t)0xffff)
#define WM_DEVICECHANGE 0x0219u
#define SMTO_NORMAL 0x0000u
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVEPENDING 0x8003u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVTYP_VOLUME 0x00000002u

#define S_OK ((HRESULT)0)
// The cast makes the value negative, which is how an HRESULT marks failure.
#define E_FAIL ((HRESULT)0x80004005u)
#define STATUS_SUCCESS ((NTSTATUS)0)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001u)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008u)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000Du)
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002u
// Tests only the sign: 0 passes, while 0xC0000001 is negative as an NTSTATUS and fails.
#define BCRYPT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

// Files and devices.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);
DWORD GetFileType(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// Memory.
HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
BOOL VirtualLock(LPVOID lpAddress, SIZE_T dwSize);
// Works on whole pages: with 4096-byte pages, 32 bytes at address 4090 touch two pages, and
// unlocking them also unlocks any neighbouring buffer there.
BOOL VirtualUnlock(LPVOID lpAddress, SIZE_T dwSize);

// Time, identifiers, randomness.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
// On failure the caller's GUID is left unwritten.
HRESULT CoCreateGuid(GUID* pguid);
// Needs room for 39 units, terminator included, and returns 39; with less room it writes nothing
// and returns 0.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Accepts only a null algorithm handle together with BCRYPT_USE_SYSTEM_PREFERRED_RNG. A null
// buffer is allowed when the length is 0.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                         ULONG dwFlags);

// Shell and window notifications.
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
// Returns 1 and sets a non-null result to 0, whatever the message.
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, PDWORD_PTR lpdwResult);

// Module entry: the library defines DllMain; the layer calls it when the
// shared object is loaded and unloaded.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
// On detach this runs before the layer releases its tables, so cleanup here can still close
// handles and unlock memory.
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
