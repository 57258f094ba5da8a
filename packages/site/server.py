#!/usr/bin/env python3
# The local web server in its packaged form (installed next to the app as
# "fernhollow-server"). Same behaviour as main.tsx, the development form:
# listens on FERNHOLLOW_HOST at PORT (0: any free port), prints one ready
# line {"ready":true,"port":N} on standard output, serves /app, and in a test
# run (FERNHOLLOW_E2E_SCRIPT set) serves that script as /e2e.js and prints
# every POST /e2e/report body as one line "E2E-REPORT " + compact JSON.
#
# The site files are read from FERNHOLLOW_SITE_DIR, else from the folder the
# build wrote below (SITE_DIR), else from this file's own folder.
#
# FH_SERVER_STUBBORN=1 makes it the hardest server to stop, for the tests of
# the app's exit paths: it ignores SIGTERM, SIGINT and SIGHUP, never looks at
# its parent, and before its ready line it reports its pid and the
# descriptors it was started with (an "E2E-REPORT" line named
# "server-start": {"pid": N, "fds": [0, 1, 2]}).
import http.server
import json
import os
import signal
import sys
import threading
import time

SITE_DIR = "@FH_SITE_DIR@"

FILES = {
    "/app": ("app.html", "text/html; charset=utf-8"),
    "/app.js": ("app.js", "text/javascript; charset=utf-8"),
    "/style.css": ("style.css", "text/css; charset=utf-8"),
}


def site_dir():
    for d in (os.environ.get("FERNHOLLOW_SITE_DIR"), SITE_DIR, os.path.dirname(os.path.abspath(__file__))):
        if d and not d.startswith("@") and os.path.isfile(os.path.join(d, "app.html")):
            return d
    return os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep standard error quiet
        pass

    def send(self, status, body=b"", ctype="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("content-type", ctype)
        self.send_header("cache-control", "no-store")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        e2e = os.environ.get("FERNHOLLOW_E2E_SCRIPT", "")
        if path == "/":
            self.send_response(302)
            self.send_header("location", "/app")
            self.send_header("content-length", "0")
            self.end_headers()
        elif path in FILES:
            name, ctype = FILES[path]
            with open(os.path.join(self.server.site_dir, name), "rb") as f:
                body = f.read()
            if name == "app.html" and e2e:
                body = body.replace(b"</body>", b'<script src="/e2e.js"></script>\n</body>')
            self.send(200, body, ctype)
        elif e2e and path == "/e2e.js":
            with open(e2e, "rb") as f:
                self.send(200, f.read(), "text/javascript; charset=utf-8")
        else:
            self.send(404, ("not found: " + path).encode())

    def do_POST(self):
        path = self.path.split("?", 1)[0]
        if os.environ.get("FERNHOLLOW_E2E_SCRIPT") and path == "/e2e/report":
            length = int(self.headers.get("content-length") or 0)
            try:
                value = json.loads(self.rfile.read(length))
            except ValueError as e:
                return self.send(400, ("bad report: %s" % e).encode())
            line = "E2E-REPORT " + json.dumps(value, separators=(",", ":"), ensure_ascii=False) + "\n"
            sys.stdout.write(line)
            sys.stdout.flush()
            return self.send(204)
        self.send(404, ("not found: " + path).encode())


def open_fds():
    """The descriptors open in this process, without the one the listing itself uses."""
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.readlink("/proc/self/fd/" + name)
        except OSError:
            continue  # the listing's own descriptor, closed by now
        fds.append(int(name))
    return sorted(fds)


def main():
    stubborn = bool(os.environ.get("FH_SERVER_STUBBORN"))
    if stubborn:
        fds = open_fds()  # first, before this process opens anything of its own
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        report = {"name": "server-start", "value": {"pid": os.getpid(), "fds": fds}}
        sys.stdout.write("E2E-REPORT " + json.dumps(report, separators=(",", ":")) + "\n")
        sys.stdout.flush()
    host = os.environ.get("FERNHOLLOW_HOST") or "127.0.0.1"
    port = int(os.environ.get("PORT") or "0")
    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    server.site_dir = site_dir()
    # A server whose app has gone (killed, or its display closed under it)
    # has no one left to stop it: end with the app. Not under the end-to-end
    # harness (FH_E2E_RUN), which checks that the app itself stops its server.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(1)
        os._exit(0)

    if not os.environ.get("FH_E2E_RUN") and not stubborn:
        threading.Thread(target=watch_parent, daemon=True).start()
    sys.stdout.write(json.dumps({"ready": True, "port": server.server_address[1]}, separators=(",", ":")) + "\n")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
