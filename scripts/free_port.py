#!/usr/bin/python3
"""Prints a loopback port that is free now, for a game's debug server.

    free_port.py

The port lies in the range that the debug tag takes, from 20000 on, and,
with the nine ports after it that the demo's search may go on to, outside
the kernel's ephemeral ports (which outgoing connections take; the range in
/proc/sys/net/ipv4/ip_local_port_range, 32768-60999 when it cannot be
read) and outside the demo's own (48620 and the nine after it), whatever
that range is; it is free on 127.0.0.1 and on ::1 (where the machine has
IPv6). It is chosen at random, so runs side by side take different ports.
Exits with 1 when no free port was found.
"""
import errno
import random
import socket
import sys

LOW = 20000
HIGH = 49152 - 9  # the debug tag takes ports up to 49151
SEARCH = 10  # the port and the nine after it
DEMO = 48620  # the demo's own port, where its search starts


def ephemeral_range(path="/proc/sys/net/ipv4/ip_local_port_range"):
    """The kernel's ephemeral ports, first and last."""
    try:
        with open(path) as f:
            low, high = (int(word) for word in f.read().split()[:2])
        if 0 < low <= high <= 65535:
            return low, high
    except (OSError, ValueError):
        pass
    return 32768, 60999


def port_spans(ephemeral=None):
    """The spans [start, end) of ports whose search stays outside the
    ephemeral ports: below them and above them; the whole range when the
    ephemeral ports cover it. No search meets the demo's."""
    low, high = ephemeral or ephemeral_range()
    spans = [(LOW, min(HIGH, low - SEARCH + 1)), (max(LOW, high + 1), HIGH)]
    spans = [(start, end) for start, end in spans if start < end] or [(LOW, HIGH)]
    cut = []
    for start, end in spans:
        cut += [(start, min(end, DEMO - SEARCH + 1)), (max(start, DEMO + SEARCH), end)]
    return [(start, end) for start, end in cut if start < end]


def is_free(port):
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue  # no IPv6 here
        try:
            # As the debug server binds its port.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((host, port))
            s.listen(1)
        except OSError as e:
            if family == socket.AF_INET6 and e.errno == errno.EADDRNOTAVAIL:
                continue  # ::1 is not configured
            return False
        finally:
            s.close()
    return True


def free_port():
    """A free port, or None."""
    choose = random.SystemRandom()
    spans = port_spans()
    count = sum(end - start for start, end in spans)
    for _ in range(2000):
        pick = choose.randrange(count)
        for start, end in spans:
            if pick < end - start:
                port = start + pick
                break
            pick -= end - start
        if is_free(port):
            return port
    return None


def main():
    port = free_port()
    if port is None:
        sys.stderr.write("free_port: no free port in %s\n" %
                         ", ".join("%d-%d" % (start, end - 1) for start, end in port_spans()))
        return 1
    print(port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
