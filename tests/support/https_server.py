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
   "/slow":    {"file": "img.dmg", "delay": 0.5},     # waits before answering
   "/endless": {"endless": true},                     # a body without length and without end
   "/huge":    {"endless": true, "length": 3000000000},  # the same, announcing a length
   "/held":    {"file": "img.dmg", "hold": "/run/go"}}  # headers, then the body once /run/go exists
"file" names a file under --root. Every request is appended to --log as one JSON line
{"method", "path", "headers"}. The chosen port is written to --port-file once listening.
"""
import argparse
import http.server
import json
import os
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

        def send_file(self, path, route):
            full = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_error(404)
                return
            size = os.path.getsize(full)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            if route.get("stall"):
                time.sleep(float(route["stall"]))
                return
            while route.get("hold") and not os.path.exists(route["hold"]):
                time.sleep(0.05)
            limit = int(route.get("truncate", size))
            with open(full, "rb") as f:
                remaining = limit
                while remaining > 0:
                    chunk = f.read(min(remaining, 1 << 20))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    remaining -= len(chunk)
            if limit < size:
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
            route = routes.get(self.path.split("?")[0], {})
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
            self.send_file(route.get("file", self.path.split("?")[0]), route)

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
