#!/usr/bin/env python3
"""A device for trying the plot: a pseudo-terminal that sends a frame of the example
definition share/hexframe/frames/xor-10.toml every 20 ms, its speed rising and falling and
its running bit on while the speed is above 1500 rpm. Prints the device's path, then runs
until killed.

    scripts/demo-device.py [LINK]   LINK: a symlink made to the device (HEXFRAME_COM1's value)
"""
import math
import os
import pty
import sys
import time
import tty

master, slave = pty.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
if len(sys.argv) > 1:
    link = sys.argv[1]
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(path, link)
    path = link
print(path, flush=True)

start = time.monotonic()
n = 0
while True:
    t = time.monotonic() - start
    speed = int(1500 + 900 * math.sin(t / 1.6) + 250 * math.sin(t * 3.1))
    body = bytes([1 if speed > 1500 else 0, speed >> 8, speed & 0xFF, n & 0xFF, 0, 0, 0, 0])
    check = 0
    for b in body:
        check ^= b
    try:
        os.write(master, bytes([0x7E]) + body + bytes([check]))
    except BlockingIOError:
        pass
    n += 1
    # On the schedule, however long a write took.
    time.sleep(max(0.0, start + n * 0.02 - time.monotonic()))
