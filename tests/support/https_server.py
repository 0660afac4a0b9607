#!/usr/bin/env python3
"""A local HTTPS server for tests; it never talks to anything but loopback clients.

Usage: https_server.py --cert CERT --key KEY [--host 127.0.0.1] [--port 0] [--root DIR]
                       [--routes ROUTES.json] [--port-file FILE] [--log FILE]

Files under --root are served for GET. ROUTES.json maps a request path to a behaviour that takes
precedence over --root:
  {"/missing": {"status": 404},                       # status with its standard reason phrase
   "/odd":     {"status": 500, "reason": "Broken"},   # a reason phrase of its own
   "/loop":    {"redirect": "/loop"},                 # 302 to a location (absolute or relative)
   "/stall":   {"file": "img.dmg", "stall": 30},      # headers, then silence for 30 s
   "/short":   {"file": "img.dmg", "truncate": 100},  # announces the whole length, sends 100 bytes
   "/drop":    {"file": "img.dmg", "close_at": 100, "times": 1},  # closes the connection at byte
                                                      # 100 of the file, on the first request only
   "/trickle": {"file": "img.dmg", "rate": 20000},    # sends 20000 bytes a second
   "/slow":    {"file": "img.dmg", "delay": 0.5},     # waits before answering
   "/endless": {"endless": true},                     # a body without length and without end
   "/huge":    {"endless": true, "length": 3000000000},  # the same, announcing a length
   "/held":    {"file": "img.dmg", "hold": "/run/go"}}  # headers, then the body once /run/go exists
"file" names a file under --root. Files are served with an ETag and a Last-Modified date and honour
"Range: bytes=N-" (206 with Content-Range; an If-Range that matches neither validator gets the whole
file) unless the route says "ranges": false; "validators": false leaves the two validators out.
"range_shift": K answers a Range request with a range that starts K bytes early; "unsatisfiable":
true answers every Range request with 416 and "Content-Range: bytes */SIZE". "overstate": K
announces a Content-Length K bytes beyond the body it sends, then closes the connection (a resume
from the file's end then gets 416, as from any server).
"times": K limits "stall", "truncate" and "close_at" to the first K requests of the route ("stall"
then waits before the body's first byte, "close_at" ends the body there). Every request is
appended to --log as one JSON line
{"method", "path", "headers"}. The chosen port is written to --port-file once listening.
"""
import argparse
import email.utils
import http.server
import json
import os
import re
import shutil
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", default=".")
    parser.add_argument("--routes")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    options = parser.parse_args()

    routes = {}
    if options.routes:
        with open(options.routes, encoding="utf-8") as f:
            routes = json.load(f)
    root = os.path.abspath(options.root)
    log_lock = threading.Lock()
    turns = {}

    def take_turn(path):
        with log_lock:
            turns[path] = turns.get(path, 0) + 1
            return turns[path]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def record(self):
            if not options.log:
                return
            entry = {"method": self.command, "path": self.path,
                     "headers": [[k, v] for k, v in self.headers.items()]}
            with log_lock, open(options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def send_file(self, path, route, turn):
            full = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_error(404)
                return
            status = os.stat(full)
            size = status.st_size
            misbehave = "times" not in route or turn <= int(route["times"])
            validators = route.get("validators", True)
            entity_tag = '"%x-%x"' % (status.st_mtime_ns, size)
            last_modified = email.utils.formatdate(status.st_mtime, usegmt=True)
            start = 0
            partial = False
            wanted = self.headers.get("Range")
            if wanted is not None and route.get("ranges", True):
                match = re.fullmatch(r"bytes=(\d+)-", wanted.strip())
                if_range = self.headers.get("If-Range")
                if match and (if_range is None or (validators and if_range in (entity_tag, last_modified))):
                    start = int(match.group(1))
                    # A broken server's answer that starts before the byte asked for.
                    start = max(0, start - int(route.get("range_shift", 0)))
                    partial = True
                    if start >= size or route.get("unsatisfiable"):
                        self.send_response(416)
                        self.send_header("Content-Range", f"bytes */{size}")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
            self.send_response(206 if partial else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size - start + int(route.get("overstate", 0))))
            if partial:
                self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
            if route.get("ranges", True):
                self.send_header("Accept-Ranges", "bytes")
            if validators:
                self.send_header("ETag", entity_tag)
                self.send_header("Last-Modified", last_modified)
            self.end_headers()
            self.wfile.flush()
            if misbehave and route.get("stall"):
                time.sleep(float(route["stall"]))
                if "times" not in route:
                    return
            while route.get("hold") and not os.path.exists(route["hold"]):
                time.sleep(0.05)
            end = size
            if misbehave and "truncate" in route:
                end = min(size, start + int(route["truncate"]))
            if misbehave and "close_at" in route:
                end = max(start, min(size, int(route["close_at"])))
            rate = float(route.get("rate", 0))
            piece = max(1, int(rate / 10)) if rate else 1 << 20
            with open(full, "rb") as f:
                f.seek(start)
                remaining = end - start
                while remaining > 0:
                    chunk = f.read(min(remaining, piece))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    remaining -= len(chunk)
                    if rate:
                        self.wfile.flush()
                        time.sleep(len(chunk) / rate)
            if end < size or route.get("overstate"):
                self.close_connection = True

        def send_endless(self, route):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "length" in route:
                self.send_header("Content-Length", str(int(route["length"])))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"\0" * (1 << 16)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass

        def do_GET(self):
            self.record()
            route_path = self.path.split("?")[0]
            route = routes.get(route_path, {})
            turn = take_turn(route_path)
            if route.get("delay"):
                time.sleep(float(route["delay"]))
            if "redirect" in route:
                self.send_response(int(route.get("status", 302)))
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route.get("endless"):
                self.send_endless(route)
                return
            if "status" in route:
                body = b"failure"
                self.send_response(int(route["status"]), route.get("reason"))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_file(route.get("file", route_path), route, turn)

    server = http.server.ThreadingHTTPServer((options.host, options.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if options.port_file:
        temporary = options.port_file + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(str(port))
        os.replace(temporary, options.port_file)
    sys.stdout.write(f"{port}\n")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
