#!/usr/bin/python3
"""Prints a loopback port that is free now, for a game's debug server.

    free_port.py

The port lies in the range that the debug tag takes and, with the nine
ports after it that the demo's search may go on to, below the kernel's
ephemeral ports (which outgoing connections take); it is free on 127.0.0.1
and on ::1 (where the machine has IPv6). It is chosen at random, so runs
side by side take different ports, and none is a game's default port.
Exits with 1 when no free port was found.
"""
import errno
import random
import socket
import sys

LOW = 20000
HIGH = 32768 - 10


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
    for _ in range(2000):
        port = choose.randrange(LOW, HIGH)
        if is_free(port):
            return port
    return None


def main():
    port = free_port()
    if port is None:
        sys.stderr.write("free_port: no free port between %d and %d\n" % (LOW, HIGH - 1))
        return 1
    print(port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
