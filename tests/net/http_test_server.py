"""HTTP server for the client tests, on 127.0.0.1 and ::1 with one port.

Prints the port, then serves until killed. Routes (query strings as noted):
  /len?n=N          N bytes of a fixed pattern with Content-Length
  /chunked?n=N      chunked body (N bytes, 3000 if no N) with chunk extensions and trailers
  /toclose?n=N      HTTP/1.0-style body (N bytes, 5000 if no N) ended by closing the connection
  /r/CODE?to=LOC    redirect with status CODE to LOC
  /chain/N          N redirects in a row (relative Locations), then "end"
  /status/CODE      an empty reply with that status (204, 304, ...)
  /continue         "100 Continue" first, then the reply
  /drip             "dripping" one byte at a time
  /silent           never answers
  /cut              Content-Length 100, ten bytes, then a close
  /hugehead         a head of 70000 bytes
  /repeat           one header three times
  /conflict         two different Content-Lengths
  /echo             the request as JSON: method, target, headers, body (hex)
  /close            "Connection: close" with a body
  /rst              resets the connection without reading a POST's body
  /te?v=VALUE       Transfer-Encoding VALUE with a chunked body
  /gate?n=N&fill=C&key=K  N bytes C with Content-Length: the first half at once,
                    the rest once /open?key=K was asked for (or 30 s passed)
  /open?key=K       lets the /gate replies of K go on
"""
import json
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(range(256))

GATES = {}
GATES_LOCK = threading.Lock()


def gate(key):
    with GATES_LOCK:
        return GATES.setdefault(key, threading.Event())


def pattern(n):
    return (PATTERN * (n // 256 + 1))[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        body = self.read_body() if self.command == "POST" and url.path != "/rst" else b""
        if path == "/len":
            n = int(query["n"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = pattern(1 << 20)
            while n > 0:
                self.wfile.write(block[:n])
                n -= len(block)
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(int(query.get("n", ["3000"])[0]))
            self.wfile.write(b"1a;name=value\r\n" + data[:26] + b"\r\n")
            rest = data[26:]
            self.wfile.write(b"%X\r\n" % len(rest) + rest + b"\r\n")
            self.wfile.write(b"0\r\nX-Trailer: yes\r\nX-Other: 1\r\n\r\n")
        elif path == "/te":
            self.send_response(200)
            self.send_header("Transfer-Encoding", query["v"][0])
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
        elif path == "/toclose":
            n = int(query.get("n", ["5000"])[0])
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + pattern(n))
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/r/"):
            self.send_body(b"moved", int(path[3:]), [("Location", query["to"][0])])
        elif path.startswith("/chain/"):
            n = int(path[7:])
            if n == 0:
                self.send_body(b"end")
            else:
                self.send_body(b"", 302, [("Location", "%d" % (n - 1))])
        elif path.startswith("/status/"):
            self.send_response(int(path[8:]))
            self.end_headers()
        elif path == "/continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            time.sleep(0.05)
            self.send_body(b"after continue")
        elif path == "/drip":
            self.send_response(200)
            self.send_header("Content-Length", "20")
            self.end_headers()
            self.wfile.flush()
            for b in b"dripping-one-by-one!":
                self.wfile.write(bytes([b]))
                self.wfile.flush()
                time.sleep(0.01)
        elif path == "/gate":
            n = int(query["n"][0])
            body = query["fill"][0].encode()[:1] * n
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(body[: n // 2])
            self.wfile.flush()
            gate(query["key"][0]).wait(30)
            self.wfile.write(body[n // 2 :])
        elif path == "/open":
            gate(query["key"][0]).set()
            self.send_body(b"open")
        elif path == "/silent":
            time.sleep(3600)
        elif path == "/cut":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/hugehead":
            self.send_response(200)
            for i in range(700):
                self.send_header("X-Filler-%d" % i, "x" * 85)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path == "/repeat":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nx-a: 3\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/conflict":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")
        elif path == "/rst":
            # Reads nothing of the body and resets the connection.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.connection.close()
            self.close_connection = True
        elif path == "/close":
            self.send_body(b"closing", 200, [("Connection", "close")])
            self.close_connection = True
        elif path == "/echo":
            reply = {
                "method": self.command,
                "target": self.path,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.hex(),
            }
            self.send_body(json.dumps(reply).encode())
        else:
            self.send_body(b"not found", 404)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # resets and closes made on purpose


class Server6(Server):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def main():
    v4 = Server(("127.0.0.1", 0), Handler)
    port = v4.server_address[1]
    servers = [v4]
    try:
        servers.append(Server6(("::1", port), Handler))
    except OSError:
        pass
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
