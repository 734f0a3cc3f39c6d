#include "handles.h"

#include "layer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace tv::platform {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, HandleRef> objects;
    // Handle values are never reused, so a stale handle can't reach a newer
    // object. Multiples of 4 like Windows'; never null or INVALID_HANDLE_VALUE.
    uintptr_t next = 0x1000;
};

LayerState<HandleTable> handleTable;

HandleTable& Table() {
    return handleTable.Get();
}

// Whether a handle holding `rights` can coexist with a share mode `share`.
bool Allowed(uint32_t rights, DWORD share) {
    return (!(rights & RightRead) || (share & FILE_SHARE_READ)) &&
           (!(rights & RightWrite) || (share & FILE_SHARE_WRITE)) &&
           (!(rights & RightDelete) || (share & FILE_SHARE_DELETE));
}

HANDLE Insert(HandleTable& table, HandleRef object) {
    uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

uint32_t RightsFromAccess(DWORD desiredAccess) {
    uint32_t rights = 0;
    if (desiredAccess & GENERIC_READ) {
        rights |= RightRead;
    }
    if (desiredAccess & GENERIC_WRITE) {
        rights |= RightWrite;
    }
    if (desiredAccess & DELETE) {
        rights |= RightDelete;
    }
    return rights;
}

HandleObject::~HandleObject() {
    if (markFd >= 0) {
        close(markFd);
    }
    close(fd);
}

HANDLE InsertFile(int fd, uint32_t rights, DWORD share) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        DWORD error = ErrorFromErrno(errno);
        close(fd);
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    auto object = std::make_shared<HandleObject>(HandleObject::File, fd);
    object->device = st.st_dev;
    object->inode = st.st_ino;
    object->rights = rights;
    object->share = share;

    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // As on Windows, a handle without read, write or delete access takes no
    // part in sharing: it is never refused and never refuses another.
    for (const auto& [value, other] : table.objects) {
        if (rights == 0 || other->kind != HandleObject::File || other->rights == 0 ||
            other->device != st.st_dev || other->inode != st.st_ino) {
            continue;
        }
        if (!Allowed(rights, other->share) || !Allowed(other->rights, share)) {
            return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE); // object closes fd
        }
    }
    if (!ClaimShareMarks(fd, rights, share, object->markFd)) {
        return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    }
    return Insert(table, std::move(object));
}

HANDLE InsertDevice(int fd, std::string socketPath) {
    auto object = std::make_shared<HandleObject>(HandleObject::Device, fd);
    object->socketPath = std::move(socketPath);
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return Insert(table, std::move(object));
}

HandleRef LookUp(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

void ReleaseHandleTable() {
    handleTable.Release();
}

size_t OpenHandles() {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects.size();
}

} // namespace tv::platform

BOOL CloseHandle(HANDLE hObject) {
    tv::platform::HandleRef object;
    {
        tv::platform::HandleTable& table = tv::platform::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.objects.find(reinterpret_cast<uintptr_t>(hObject));
        if (found == table.objects.end()) {
            return tv::platform::Fail(ERROR_INVALID_HANDLE, FALSE);
        }
        object = std::move(found->second);
        table.objects.erase(found);
    }
    // The descriptor closes here, or when a call still running on another
    // thread lets go of the object.
    object.reset();
    return TRUE;
}
