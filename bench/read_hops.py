#!/usr/bin/python3 -I
"""Splits depth-1 4 KiB reads in kernel traces into the hops they take.

usage: read_hops.py DISK_DEVICE FOLDER=TRACE:LOOP_DEVICE...

Each TRACE is the text of /sys/kernel/tracing/trace with the events that
read_hops.sh enables, taken while FOLDER was read; LOOP_DEVICE is the
"major,minor" of the loop device the folder is mounted from ("-" for a
folder without one) and DISK_DEVICE that of the disk under the folders'
files. A read runs from the reader's pread64 to its return, the reader
being the fio process that reads most; each milestone is timed from the
one before it that the read passed. Prints a Markdown table: a row per
milestone, a column per folder with the mean (median) microseconds, "-"
where a folder's reads do not pass it, and the whole read last.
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


def hops(path, loop, disk):
    """{milestone: (mean, median)} for the reads in one trace, "whole" too."""
    readers = Counter(
        pid for _, comm, pid, name, rest in events(path)
        if comm == "fio" and name == "sys_pread64" and "fd:" in rest)
    if not readers:
        sys.exit("read_hops: no reads by fio in " + path)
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
        sys.exit("read_hops: no whole read in " + path)
    order = [key for key, _ in MILESTONES]
    result = {}
    for index, key in enumerate(order[1:], start=1):
        steps = [r[key] - r[[k for k in order[:index] if k in r][-1]] for r in reads if key in r]
        if steps:
            result[key] = (statistics.mean(steps), statistics.median(steps))
    whole = [r["return"] - r["call"] for r in reads]
    result["whole"] = (statistics.mean(whole), statistics.median(whole))
    return result


def main():
    disk = sys.argv[1]
    folders = []
    for argument in sys.argv[2:]:
        folder, _, rest = argument.partition("=")
        trace, _, loop = rest.rpartition(":")
        folders.append((folder, hops(trace, loop, disk)))
    print("| hop, random 4 KiB read at depth 1 | %s |" %
          " | ".join("%s, mean (median) µs" % folder for folder, _ in folders))
    print("|---|%s" % ("---|" * len(folders)))
    for key, text in MILESTONES[1:] + [("whole", "the whole read")]:
        if any(key in found for _, found in folders):
            cells = ["%.0f (%.0f)" % found[key] if key in found else "-" for _, found in folders]
            print("| %s | %s |" % (text, " | ".join(cells)))


if __name__ == "__main__":
    main()
