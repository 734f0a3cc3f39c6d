#!/usr/bin/python3 -I
"""A passthrough file system that stops answering on demand, for the tests
of a stand-in whose vault file lies on a file system that stalls.

usage: stalling_fs.py BACKING MOUNTPOINT [direct-io]

Serves BACKING at MOUNTPOINT (allow_other, default_permissions; with
direct-io, without the page cache: every read and write reaches it). While the
file BACKING/.stall exists, every open, read, write, flush and fsync waits
(and so does the process that asked) until it is gone, and the first of
them to wait makes BACKING/.waited (a test sees from it that a call has
reached the stall); while the file BACKING/.fail-writes exists, every
write fails with EIO; while BACKING/.slow-writes exists, every write is
held 2 s before it is made; while BACKING/.stall-flush exists, every flush
waits so (the rest is answered), and BACKING/.flush-waiting exists once
one has. Runs in the foreground; prints "ready" once
mounted.
"""
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Stalling(Operations):
    def __init__(self, root):
        self.root = root

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _flag(self, name):
        return os.path.exists(os.path.join(self.root, name))

    def _wait(self):
        if self._flag(".stall"):
            open(os.path.join(self.root, ".waited"), "a").close()
        while self._flag(".stall"):
            time.sleep(0.05)

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        self._wait()
        return os.open(self._path(path), flags & ~os.O_CREAT)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        self._wait()
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait()
        if self._flag(".slow-writes"):
            time.sleep(2)
        if self._flag(".fail-writes"):
            raise FuseOSError(errno.EIO)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        self._wait()
        if self._flag(".stall-flush"):
            open(os.path.join(self.root, ".flush-waiting"), "a").close()
        while self._flag(".stall-flush"):
            time.sleep(0.05)
        return 0

    def fsync(self, path, datasync, fh):
        self._wait()
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def unlink(self, path):
        os.unlink(self._path(path))


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["direct-io"]):
        print(__doc__, file=sys.stderr)
        return 2
    backing, mountpoint = sys.argv[1], sys.argv[2]
    direct = sys.argv[3:] == ["direct-io"]

    def say_ready():
        while not os.path.ismount(mountpoint):
            time.sleep(0.02)
        print("ready", flush=True)

    threading.Thread(target=say_ready, daemon=True).start()
    FUSE(Stalling(backing), mountpoint, foreground=True, nothreads=False,
         allow_other=True, default_permissions=True, direct_io=direct)
    return 0


if __name__ == "__main__":
    sys.exit(main())
