// Devices: "\\.\NAME" is a connection to the Unix stream socket NAME in the
// device folder, and DeviceIoControl is one framed exchange on it
// (platform/device_wire.h).
//
// A driver that restarts closes every connection. A handle whose connection
// broke connects to the socket again on its next call, so that a library
// loaded before the restart reaches the new driver: a call fails only when
// the connection breaks after its request has gone out whole (the driver may
// have carried it out), and the next call goes to the new driver. A request
// that could not be sent at all reached no driver, so it is sent once more
// at once over a fresh connection.
//
// A request that names a vault file goes with the caller's own descriptor of
// it (request_file.h): the driver acts on the file this process can open.
#include "../../base/wipe.h"
#include "device_paths.h"
#include "device_wire.h"
#include "handles.h"
#include "layer.h"
#include "request_file.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using tv::platform::Fail;
using tv::platform::HandleObject;
using tv::platform::HandleRef;
using tv::wire::Le32;
using tv::wire::PutLe32;
using tv::wire::ReceiveAll;
using tv::wire::SendAll;

namespace {

// Reads and drops reply bytes that don't fit the caller's buffer; they may
// be a driver record with a password in it, so the scratch space is erased.
bool DiscardReply(int fd, size_t length) {
    uint8_t scratch[4096];
    bool ok = true;
    while (ok && length > 0) {
        size_t chunk = length < sizeof scratch ? length : sizeof scratch;
        ok = ReceiveAll(fd, scratch, chunk);
        length -= chunk;
    }
    WipeObject(scratch);
    return ok;
}

enum class Exchanged { Done, NotSent, Broken };

// One request and its reply. NotSent: the request did not go out whole, so
// no driver can have acted on it; Broken: it did, and the reply was lost.
Exchanged Exchange(int fd, DWORD code, const void* input, DWORD inputSize, void* output,
                   DWORD outputSize, int file, uint32_t& result, uint32_t& returned) {
    uint8_t header[tv::wire::FrameHeadBytes];
    PutLe32(header, code);
    PutLe32(header + 4, inputSize);
    if (!tv::wire::SendWithFile(fd, header, sizeof header, file) ||
        !SendAll(fd, input, inputSize)) {
        return Exchanged::NotSent;
    }
    if (!ReceiveAll(fd, header, sizeof header)) {
        return Exchanged::Broken;
    }
    result = Le32(header);
    returned = Le32(header + 4);
    DWORD kept = outputSize < inputSize ? outputSize : inputSize;
    return ReceiveAll(fd, output, kept) && DiscardReply(fd, inputSize - kept) ? Exchanged::Done
                                                                              : Exchanged::Broken;
}

// A new connection to the socket, or -1 with errno set.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EISCONN) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Puts a fresh connection under the handle; false when the driver is not
// there (the handle stays broken and the next call tries again).
bool Reconnect(HandleObject& object) {
    int fd = Connect(object.socketPath);
    if (fd < 0) {
        return false;
    }
    close(object.fd);
    object.fd = fd;
    object.broken = false;
    return true;
}

} // namespace

namespace tv::platform {

HANDLE OpenDevice(const std::string& name) {
    // Read at every open, so a test can point the layer at a device of its own.
    std::string path = DeviceFolder();
    path += '/';
    path += name;
    if (name.empty() || name.find('/') != std::string::npos ||
        path.size() >= sizeof(sockaddr_un::sun_path)) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    int fd = Connect(path);
    if (fd < 0) {
        int error = errno;
        bool absent = error == ENOENT || error == ECONNREFUSED || error == ENOTDIR ||
                      error == ENOTSOCK || error == EPROTOTYPE;
        return Fail(absent ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(error), INVALID_HANDLE_VALUE);
    }
    HANDLE handle = InsertDevice(fd, std::move(path));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace tv::platform

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    if (tv::platform::NextCall(tv::testcontrols::Op::DeviceIoControl).fail) {
        return Fail(ERROR_GEN_FAILURE, FALSE);
    }
    if (lpOverlapped != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    HandleRef object = tv::platform::LookUp(hDevice);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (object->kind != HandleObject::Device) {
        return Fail(ERROR_INVALID_FUNCTION, FALSE);
    }
    if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
        (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    // One exchange at a time per connection; threads share the driver handle.
    std::lock_guard<std::mutex> guard(object->lock);
    if (object->broken && !Reconnect(*object)) {
        return Fail(ERROR_BROKEN_PIPE, FALSE);
    }
    uint32_t result = 0;
    uint32_t returned = 0;
    const int file = tv::platform::OpenRequestFile(dwIoControlCode, lpInBuffer, nInBufferSize);
    Exchanged exchanged = Exchange(object->fd, dwIoControlCode, lpInBuffer, nInBufferSize,
                                   lpOutBuffer, nOutBufferSize, file, result, returned);
    if (exchanged == Exchanged::NotSent && Reconnect(*object)) {
        exchanged = Exchange(object->fd, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                             nOutBufferSize, file, result, returned);
    }
    if (file >= 0) {
        close(file);
    }
    if (exchanged != Exchanged::Done) {
        // The framing is lost: the next call starts on a new connection.
        object->broken = true;
        shutdown(object->fd, SHUT_RDWR);
        return Fail(ERROR_BROKEN_PIPE, FALSE);
    }
    if (lpBytesReturned) {
        *lpBytesReturned = returned;
    }
    if (result != 1) {
        return Fail(ERROR_GEN_FAILURE, FALSE);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
