// tarnvault_standin.sys: plays the vault disk driver on Windows (and under
// Wine, which runs kernel drivers in user space). It creates \Device\TARNDISK
// with the link \DosDevices\TARNDISK and answers the library's control codes
// and the stand-in's own from the shared mount table. A mount opens the vault
// file named in the request and unlocks its key block with the password.
#include <intrin.h>
// mingw's wdm.h defines these two again, in a way C++ refuses next to the
// compiler's intrinsics; its own copies are renamed out of the way.
#define InterlockedBitTestAndSet TvDdkInterlockedBitTestAndSet
#define InterlockedBitTestAndReset TvDdkInterlockedBitTestAndReset
#include <ntddk.h>

#include "mount_table.h"
#include "kernel_unlock.h"

namespace {

DEVICE_OBJECT* ControlDevice;
KMUTEX TableMutex;             // serialises the table and the scratch below
tv::standin::State TableState; // zero-filled: no constructor runs in kernel mode

// Working storage of one vault check: the NT path, the header copy.
constexpr uint32_t NtPathCapacity = 32768 + 8; // code units
WCHAR NtPath[NtPathCapacity];
uint8_t HeaderCopy[KernelRecognitionBytes];

const WCHAR DosPrefix[] = L"\\??\\";
const WCHAR UncPrefix[] = L"\\??\\UNC\\";

bool StartsWith(const WCHAR* text, uint32_t units, const WCHAR* prefix) {
    uint32_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= units || text[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Turns the Win32 path of the request into an NT path in NtPath:
// "\\?\X" and "\??\X" become "\??\X", "\\server\share" becomes
// "\??\UNC\server\share", anything else gets "\??\" in front.
bool ToNtPath(const uint8_t* pathBytes, uint32_t pathLength, UNICODE_STRING* name) {
    const uint32_t units = pathLength / 2;
    const WCHAR* path = reinterpret_cast<const WCHAR*>(pathBytes);
    const WCHAR* prefix = DosPrefix;
    uint32_t skip = 0;
    if (StartsWith(path, units, L"\\\\?\\") || StartsWith(path, units, L"\\??\\")) {
        skip = 4;
    } else if (StartsWith(path, units, L"\\\\")) {
        prefix = UncPrefix;
        skip = 2;
    }
    uint32_t length = 0;
    while (prefix[length] != 0) {
        NtPath[length] = prefix[length];
        ++length;
    }
    if (length + (units - skip) > 32767) {
        return false;
    }
    RtlCopyMemory(NtPath + length, path + skip, (units - skip) * sizeof(WCHAR));
    length += units - skip;
    name->Buffer = NtPath;
    name->Length = USHORT(length * sizeof(WCHAR));
    name->MaximumLength = name->Length;
    return true;
}

// The stand-in's look at a vault file: open it, read its header, unlock it.
tv::standin::VaultCheck CheckVault(void*, const uint8_t* path, uint32_t pathLength,
                                   const uint8_t* password, uint32_t passwordLength) {
    UNICODE_STRING name;
    if (!ToNtPath(path, pathLength, &name)) {
        return tv::standin::VaultCheck::NotVault;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    NTSTATUS status =
        ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        return tv::standin::VaultCheck::NotVault;
    }
    FILE_STANDARD_INFORMATION info;
    RtlZeroMemory(&info, sizeof(info));
    status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileStandardInformation);
    bool whole = false;
    if (NT_SUCCESS(status) && info.EndOfFile.QuadPart >= LONGLONG(KernelRecognitionBytes)) {
        LARGE_INTEGER offset;
        offset.QuadPart = 0;
        status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, HeaderCopy,
                            KernelRecognitionBytes, &offset, nullptr);
        whole = NT_SUCCESS(status) && io.Information == KernelRecognitionBytes;
    }
    ZwClose(file);
    if (!whole) {
        RtlSecureZeroMemory(HeaderCopy, sizeof(HeaderCopy));
        return tv::standin::VaultCheck::NotVault;
    }
    switch (KernelUnlockHeader(HeaderCopy, uint64_t(info.EndOfFile.QuadPart), password,
                               passwordLength)) {
    case KernelUnlock::Opens:
        return tv::standin::VaultCheck::Opens;
    case KernelUnlock::WrongPassword:
        return tv::standin::VaultCheck::WrongPassword;
    default:
        return tv::standin::VaultCheck::NotVault;
    }
}

// The table's check hook: the kernel looks at the file by its path alone and
// hands nothing on to an attach (it serves no disk).
tv::standin::VaultCheck CheckRequest(void* context, const tv::standin::Caller&,
                                     const MountRequest& request, tv::standin::OpenedVault*) {
    return CheckVault(context, TextBytes(request.Path), request.PathLength,
                      TextBytes(request.Password), request.PasswordLength);
}

void Lock() {
    KeWaitForSingleObject(&TableMutex, Executive, KernelMode, FALSE, nullptr);
}
void Unlock() {
    KeReleaseMutex(&TableMutex, FALSE);
}

NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreate(DEVICE_OBJECT*, IRP* irp) {
    Lock();
    tv::standin::NoteHandleOpened(&TableState);
    Unlock();
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(DEVICE_OBJECT*, IRP* irp) {
    Lock();
    tv::standin::NoteHandleClosed(&TableState);
    Unlock();
    return Complete(irp, STATUS_SUCCESS, 0);
}

// METHOD_BUFFERED: request and reply share the system buffer.
NTSTATUS DispatchControl(DEVICE_OBJECT*, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (buffer == nullptr && (inputLength != 0 || outputLength != 0)) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    Lock();
    const tv::standin::Outcome outcome = tv::standin::HandleControl(
        &TableState, code, buffer, inputLength, outputLength, CheckRequest, nullptr);
    Unlock();
    if (!outcome.Success) {
        return Complete(irp, STATUS_UNSUCCESSFUL, 0);
    }
    return Complete(irp, STATUS_SUCCESS,
                    outcome.ReplyBytes < outputLength ? outcome.ReplyBytes : outputLength);
}

WCHAR DeviceNameText[] = L"\\Device\\TARNDISK";
WCHAR LinkNameText[] = L"\\DosDevices\\TARNDISK";
UNICODE_STRING DeviceName = {sizeof(DeviceNameText) - sizeof(WCHAR), sizeof(DeviceNameText),
                             DeviceNameText};
UNICODE_STRING LinkName = {sizeof(LinkNameText) - sizeof(WCHAR), sizeof(LinkNameText),
                           LinkNameText};

void DriverUnload(DRIVER_OBJECT*) {
    IoDeleteSymbolicLink(&LinkName);
    if (ControlDevice != nullptr) {
        IoDeleteDevice(ControlDevice);
        ControlDevice = nullptr;
    }
}

} // namespace

extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    KeInitializeMutex(&TableMutex, 0);
    TableState.RecordRequests = 1; // a test-only driver: tests read what the library sent
    TableState.TestControls = 1;   // and script its faults
    NTSTATUS status =
        IoCreateDevice(driver, 0, &DeviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &ControlDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = IoCreateSymbolicLink(&LinkName, &DeviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(ControlDevice);
        ControlDevice = nullptr;
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    ControlDevice->Flags |= DO_BUFFERED_IO;
    ControlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
