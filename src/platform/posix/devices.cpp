// Devices: "\\.\NAME" is a connection to the Unix stream socket NAME in the
// device folder, and DeviceIoControl is one framed exchange on it:
//   request: code (u32 LE), input size n (u32 LE), n input bytes
//   reply:   result (u32 LE, 1 success, 0 failure), returned count m (u32 LE), n bytes
#include "../../base/wipe.h"
#include "handles.h"
#include "layer.h"
#include "stream_io.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using tvlayer::Fail;
using tvlayer::HandleObject;
using tvlayer::HandleRef;
using tvlayer::Le32;
using tvlayer::PutLe32;
using tvlayer::ReceiveAll;
using tvlayer::SendAll;

namespace {

constexpr char kDefaultDeviceFolder[] = "/run/tarnvault";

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

// One request and its reply; false when the connection broke.
bool Exchange(int fd, DWORD code, const void* input, DWORD inputSize, void* output,
              DWORD outputSize, uint32_t& result, uint32_t& returned) {
    uint8_t header[8];
    PutLe32(header, code);
    PutLe32(header + 4, inputSize);
    if (!SendAll(fd, header, sizeof header) || !SendAll(fd, input, inputSize)) {
        return false;
    }
    if (!ReceiveAll(fd, header, sizeof header)) {
        return false;
    }
    result = Le32(header);
    returned = Le32(header + 4);
    DWORD kept = outputSize < inputSize ? outputSize : inputSize;
    return ReceiveAll(fd, output, kept) && DiscardReply(fd, inputSize - kept);
}

} // namespace

namespace tvlayer {

HANDLE OpenDevice(const std::string& name) {
    // Read at every open, so a test can point the layer at a device of its own.
    const char* folder = std::getenv("TARNVAULT_DEVICE_DIR");
    std::string path = (folder && *folder) ? folder : kDefaultDeviceFolder;
    path += '/';
    path += name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.find('/') != std::string::npos ||
        path.size() >= sizeof address.sun_path) {
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Fail(ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EISCONN) {
        int error = errno;
        close(fd);
        bool absent = error == ENOENT || error == ECONNREFUSED || error == ENOTDIR ||
                      error == ENOTSOCK || error == EPROTOTYPE;
        return Fail(absent ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(error), INVALID_HANDLE_VALUE);
    }
    HANDLE handle = InsertDevice(fd);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace tvlayer

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    if (tvlayer::NextCall(tvtest::Op::DeviceIoControl).fail) {
        return Fail(ERROR_GEN_FAILURE, FALSE);
    }
    if (lpOverlapped != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    HandleRef object = tvlayer::LookUp(hDevice);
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
    if (object->broken) {
        return Fail(ERROR_BROKEN_PIPE, FALSE);
    }
    uint32_t result = 0;
    uint32_t returned = 0;
    if (!Exchange(object->fd, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                  nOutBufferSize, result, returned)) {
        // The framing is lost: every later call on this handle fails too.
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
