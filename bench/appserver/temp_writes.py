#!/usr/bin/env python3
"""Bytes the database engine wrote to its temporary sort files, from an strace log.

    strace -f -e trace=openat,pwrite64,write,close -e signal=none -o trace.txt \
        build/release/bin/appserver_bench --benchmark_filter=BM_CallAndLoad
    bench/appserver/temp_writes.py trace.txt
"""
import collections
import re
import sys

opened = {}  # (pid, fd) -> kind of temporary file
written = collections.Counter()
files = collections.Counter()
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r'(\d+)\s+openat\(.*"([^"]*)".*= (\d+)$', line)
    if m:
        pid, path, fd = m.groups()
        name = path.rsplit("/", 1)[-1]
        kind = re.match(r"(fb_[a-z]+)_", name)
        # Threads share descriptors: key by descriptor only.
        if kind:
            opened[fd] = kind.group(1)
            files[kind.group(1)] += 1
        else:
            opened.pop(fd, None)
        continue
    m = re.match(r"(\d+)\s+(?:pwrite64|write)\((\d+),.*= (\d+)$", line)
    if m and m.group(2) in opened:
        written[opened[m.group(2)]] += int(m.group(3))
        continue
    m = re.match(r"(\d+)\s+close\((\d+)\)", line)
    if m:
        opened.pop(m.group(2), None)
for kind in sorted(files):
    print(f"{kind}: {files[kind]} file(s), {written[kind] / 2**20:.1f} MiB written")
if not files:
    print("no temporary file of the engine was opened")
