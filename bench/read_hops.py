#!/usr/bin/env python3
"""Splits one reader's 4 KiB reads in a kernel trace into the hops they take.

usage: read_hops.py TRACE LOOP_DEVICE DISK_DEVICE

TRACE is the text of /sys/kernel/tracing/trace with the events that
read_hops.sh enables; LOOP_DEVICE is the "major,minor" of the loop device
the folder is mounted from (or "-" for a folder without one) and
DISK_DEVICE that of the disk under the folder's files. A read runs from
the reader's pread64 to its return, the reader being the fio process that
reads most; each milestone is timed from the one before it that the read
passed. Prints one line per milestone: name, reads that passed it, mean
and median microseconds; then the reads' mean whole time.
"""
import re
import statistics
import sys
from collections import Counter

MILESTONES = [
    ("call", "the reader calls pread"),
    ("loop_queued", "the loop device has the request"),
    ("loop_worker", "a loop worker runs it"),
    ("fuse_queued", "FUSE has the request"),
    ("fuse_taken", "a server thread takes it"),
    ("disk_issued", "the disk has the read"),
    ("disk_done", "the disk answers"),
    ("reply", "the server replies"),
    ("fuse_done", "FUSE ends the request"),
    ("loop_done", "the loop device ends the request"),
    ("reader_woken", "the reader is woken"),
    ("return", "pread returns"),
]
LINE = re.compile(r"^\s*(.+?)-(\d+)\s+\[\d+\]\s+\S+\s+([\d.]+):\s+([^:( ]+)[:(]?\s?(.*)$")


def events(path):
    with open(path, errors="replace") as trace:
        for line in trace:
            if line.startswith("#"):
                continue
            m = LINE.match(line)
            if m:
                comm, pid, ts, name, rest = m.groups()
                yield float(ts) * 1e6, comm, int(pid), name, rest


def milestone(name, rest, loop, disk, read):
    """Which milestone an event is for the read in flight, or None."""
    device = rest.split(" ", 1)[0]
    if name == "block_rq_issue" and device == loop:
        return "loop_queued"
    if name == "workqueue_execute_start" and "loop" in rest:
        return "loop_worker"
    if name == "fuse_request_send" and "FUSE_READ" in rest:
        return "fuse_queued"
    if name == "fuse_request_sent" and "FUSE_READ" in rest:
        return "fuse_taken"
    if name == "block_rq_issue" and device == disk:
        return "disk_issued"
    if name == "block_rq_complete" and device == disk:
        return "disk_done"
    if name == "sys_writev" and "fuse_taken" in read and "fd:" in rest:
        return "reply"
    if name == "fuse_request_end":
        return "fuse_done"
    if name == "block_rq_complete" and device == loop:
        return "loop_done"
    return None


def main():
    path, loop, disk = sys.argv[1:4]
    readers = Counter(
        pid for _, comm, pid, name, rest in events(path)
        if comm == "fio" and name == "sys_pread64" and "fd:" in rest)
    if not readers:
        sys.exit("read_hops: no reads by fio in the trace")
    reader = readers.most_common(1)[0][0]
    reads, read = [], None
    for ts, _, pid, name, rest in events(path):
        if pid == reader and name == "sys_pread64":
            if "fd:" in rest:
                read = {"call": ts}
            elif read is not None:
                read["return"] = ts
                reads.append(read)
                read = None
            continue
        if read is None:
            continue
        if name == "sched_wakeup" and "pid=%d " % reader in rest:
            read.setdefault("reader_woken", ts)
            continue
        key = milestone(name, rest, loop, disk, read)
        if key is not None:
            read.setdefault(key, ts)
    if not reads:
        sys.exit("read_hops: no whole read in the trace")
    order = [key for key, _ in MILESTONES]
    for index, (key, text) in enumerate(MILESTONES[1:], start=1):
        steps = []
        for r in reads:
            if key not in r:
                continue
            before = [k for k in order[:index] if k in r]
            steps.append(r[key] - r[before[-1]])
        if steps:
            print("%s|%s|%d|%.0f|%.0f" % (key, text, len(steps), statistics.mean(steps),
                                         statistics.median(steps)))
    print("whole|the whole read|%d|%.0f|%.0f" % (
        len(reads), statistics.mean(r["return"] - r["call"] for r in reads),
        statistics.median(r["return"] - r["call"] for r in reads)))


if __name__ == "__main__":
    main()
