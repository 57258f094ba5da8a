"""A small HTTP server on 127.0.0.1 for probe-based end-to-end tests: it
serves test pages from memory and collects the JSON reports the pages POST
back ({"kind": ..., "data": ...})."""

import http.server
import json
import queue
import threading
import time

# The page side of the reports: `report(kind, data)` POSTs {kind, data} to
# REPORT_URL (replaced by the test with the server's address).
REPORT_JS = r"""
// A busy machine now and then fails a load inside the web engine: a report is tried again.
const report = async (kind, data) => {
  const body = JSON.stringify({kind, data});
  for (let attempt = 0; attempt < 10; attempt++) {
    try { await fetch('REPORT_URL', {method: 'POST', mode: 'no-cors', body}); return; } catch (e) {}
    await new Promise((r) => setTimeout(r, 300 * (attempt + 1)));
  }
};
"""


class PageServer:
    def __init__(self, timeout=30):
        self.timeout = timeout
        self.pages = {}
        self.reports = queue.Queue()
        self.held = []  # reports taken from the queue while waiting for another kind
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = outer.pages.get(self.path.split("?")[0])
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                self.send_response(204)
                self.end_headers()
                try:
                    outer.reports.put(json.loads(data))
                except ValueError:
                    outer.reports.put({"kind": "unparsable", "data": data.decode(errors="replace")})

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def wait_report(self, kind, timeout=None):
        """The data of the next report of `kind`; a "crash" report fails the test."""
        for r in self.held:
            if r.get("kind") == kind:
                self.held.remove(r)
                return r["data"]
        deadline = time.time() + (timeout or self.timeout)
        while time.time() < deadline:
            try:
                r = self.reports.get(timeout=0.2)
            except queue.Empty:
                continue
            if r.get("kind") == "crash":
                raise AssertionError("page script failed: " + str(r.get("data")))
            if r.get("kind") == kind:
                return r["data"]
            self.held.append(r)
        raise AssertionError(f"no '{kind}' report within {timeout or self.timeout}s")

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
