"""A save server for the save-transfer tests, on 127.0.0.1.

Usage: save_server_stub.py DIR. Prints the port, then serves until killed.
Files live in DIR under their base names; their times are the file times.
  GET  ?mode=info&appname=A&id=I&pass=P&filename=F
       "OK,<time>" (0 without a file), or "NG,<message>" for a wrong password
       (the right one is "pa ss&="). appname "broken" answers "OK";
       appname "e500" answers status 500.
  GET  ?mode=down&...   the file's bytes; appname "corrupt" sends bytes that
       are no save file, "e500" status 500, "huge" announces 300 MiB,
       "endless" a chunk of 300 MiB; "nolength" sends the file without
       Content-Length and not chunked ("Connection: close"), "halfway" the
       same but only its first half, then closes the connection.
  POST multipart mode=up, appname, id, pass, filename, filetime, file:
       stores the file with that time and answers "OK,stored"; the part
       names, filenames and the request target go to DIR/upload.json;
       appname "refuse" answers "NG,full"; "odd" answers "maybe".
"""
import email
import email.policy
import json
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
PASSWORD = "pa ss&="


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, body, status=200):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        with open(os.path.join(ROOT, "queries.log"), "a") as log:
            log.write(json.dumps(q) + "\n")
        app = q.get("appname", "")
        if app == "e500":
            return self.reply("OK,99999999999", 500)
        if q.get("pass") != PASSWORD:
            return self.reply("NG,パスワードが違います")
        path = os.path.join(ROOT, q.get("filename", ""))
        if q.get("mode") == "info":
            if app == "broken":
                return self.reply("OK")
            t = int(os.path.getmtime(path)) if os.path.exists(path) else 0
            return self.reply("OK,%d" % t)
        if q.get("mode") == "down":
            if app == "corrupt":
                return self.reply(b"BOW?not a save")
            if app == "huge":
                # A body larger than any save file the engine reads.
                self.send_response(200)
                self.send_header("Content-Length", str(300 << 20))
                self.end_headers()
                self.wfile.write(b"BOWS" + b"\0" * 4096)
                self.close_connection = True
                return
            if app == "endless":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"%X\r\n" % (300 << 20) + b"\0" * 4096)
                self.close_connection = True
                return
            with open(path, "rb") as f:
                data = f.read()
            if app in ("nolength", "halfway"):
                # The body ends where the connection does.
                if app == "halfway":
                    data = data[:len(data) // 2]
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True
                return
            return self.reply(data)
        self.reply("NG,unknown", 400)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n)
        msg = email.message_from_bytes(
            b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + body,
            policy=email.policy.HTTP)
        parts = {}
        names = []
        for p in msg.iter_parts():
            name = p.get_param("name", header="content-disposition")
            names.append([name, p.get_filename(), p.get_content_type()])
            parts[name] = p.get_payload(decode=True)
        with open(os.path.join(ROOT, "upload.json"), "w") as f:
            json.dump({"target": self.path, "parts": names,
                       "fields": {k: v.decode("utf-8", "replace") for k, v in parts.items() if k != "file"}}, f)
        app = parts.get("appname", b"").decode()
        if app == "refuse":
            return self.reply("NG,full")
        if app == "odd":
            return self.reply("maybe")
        path = os.path.join(ROOT, parts["filename"].decode())
        with open(path, "wb") as f:
            f.write(parts["file"])
        t = int(parts["filetime"])
        os.utime(path, (t, t))
        self.reply("OK,stored,extra")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
