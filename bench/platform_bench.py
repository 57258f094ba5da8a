#!/usr/bin/env python3
"""Whole-process comparisons of the platform layer against bare WebKitGTK.

1. Start-up: process start to the first script of a page, which ends the
   process (our app: one command through the bridge, then the exit; the peer:
   one script message, then _exit). Measured with hyperfine.
2. Round trip: a trivial command (answers its arguments) through the full
   bridge (page API -> key and command check -> handler -> reply)
   against a bare script-message echo, timed inside the page.

Run from the build folder's parent or anywhere: needs build/release/bench/
{bench_app,bare_webkit}. Runs itself under xvfb-run when there is no display.

  python3 bench/platform_bench.py [--runs N] [--calls N]
"""
import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("FH_BUILD_DIR", os.path.join(HERE, "..", "build", "release"))
APP = os.path.join(BUILD, "bench", "bench_app")
PEER = os.path.join(BUILD, "bench", "bare_webkit")

START_PAGE = """<!doctype html><meta charset="utf-8"><script>
if (window.fernhollow) fernhollow.invoke('take_opened_paths');
else webkit.messageHandlers.peer.postMessage('exit');
</script>"""

RTT_PAGE = """<!doctype html><meta charset="utf-8"><script>
const N = CALLS, WARM = 200;
const ours = !!window.fernhollow;
const call = ours ? () => fernhollow.invoke('fs_read_file', {a: 1})
                  : () => webkit.messageHandlers.peer.postMessage('echo:{"a":1}');
(async () => {
  for (let i = 0; i < WARM; i++) await call();
  // The page's clock is coarse: time the whole loop and divide.
  const t0 = performance.now();
  for (let i = 0; i < N; i++) await call();
  const text = JSON.stringify({per_call_ms: (performance.now() - t0) / N});
  if (ours) fernhollow.invoke('fs_stat_path', {text});
  else webkit.messageHandlers.peer.postMessage('print:' + text);
})();
</script>"""


def serve(folder):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--rtt-repeats", type=int, default=5)
    opts = ap.parse_args()

    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "start.html"), "w") as f:
        f.write(START_PAGE)
    with open(os.path.join(folder, "rtt.html"), "w") as f:
        f.write(RTT_PAGE.replace("CALLS", str(opts.calls)))
    httpd = serve(folder)
    base = f"http://127.0.0.1:{httpd.server_address[1]}"

    out = os.path.join(folder, "start.json")
    # The web processes of one run die shortly after it: a pause keeps them out of the next run.
    subprocess.run(["hyperfine", "-N", "-w", "3", "-r", str(opts.runs), "--prepare", "sleep 0.5", "--export-json", out,
                    "-n", "app", f"{APP} {base}/start.html", "-n", "bare", f"{PEER} {base}/start.html"],
                   check=True, stdout=subprocess.DEVNULL)
    res = {r["command"]: r for r in json.load(open(out))["results"]}
    app_med, bare_med = statistics.median(res["app"]["times"]), statistics.median(res["bare"]["times"])
    print(f"start-up to first script: app median {app_med * 1000:.1f} ms, bare WebKitGTK median "
          f"{bare_med * 1000:.1f} ms, ratio {app_med / bare_med:.2f}")

    def rtt(program):
        meds = []
        for _ in range(opts.rtt_repeats):
            line = subprocess.run([program, f"{base}/rtt.html"], capture_output=True, text=True, timeout=120,
                                  check=True).stdout.strip().splitlines()[-1]
            meds.append(json.loads(line)["per_call_ms"])
        return statistics.median(meds)

    app_rtt, bare_rtt = rtt(APP), rtt(PEER)
    print(f"round trip of a trivial command (mean of {opts.calls} sequential calls, median of {opts.rtt_repeats} runs): app "
          f"{app_rtt * 1000:.1f} us, bare script-message echo {bare_rtt * 1000:.1f} us, ratio {app_rtt / bare_rtt:.2f}")
    httpd.shutdown()


if __name__ == "__main__":
    main()
