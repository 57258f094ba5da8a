"""A server whose ready line comes after the 30-second wait: the error page,
and the late server is stopped while the app stays up. (The one test that
takes the wait's real duration.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LATE_SERVER = """#!/usr/bin/env python3
import os, sys, time
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server.pid"), "w") as f:
    f.write(str(os.getpid()))
print("slow start", flush=True)
time.sleep(33)
print('{"ready":true,"port":9}', flush=True)
time.sleep(300)
"""


def pid_is_gone(path):
    with open(path) as f:
        pid = int(f.read())
    try:
        os.kill(pid, 0)  # an unreaped child would still answer
    except ProcessLookupError:
        return True
    return False


class LateServer(unittest.TestCase):
    def test_ready_line_after_thirty_seconds(self):
        with harness.Layout(server="none") as lay:
            lay.put_server(LATE_SERVER)
            message = "the server never reported a port"
            run = harness.run_app(lay, until=lambda r: "[fernhollow] " + message in r.stderr, settle=1.0,
                                  timeout=90, screenshot="error-page-late",
                                  before_stop=lambda r: pid_is_gone(lay.path("server.pid")))
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertIn("[fernhollow-server] slow start\n", run.stderr, msg)
            self.assertIn("[fernhollow] " + message + "\n", run.stderr, msg)
            self.assertTrue(run.alive_at_stop, msg)
            self.assertEqual([(w["width"], w["height"]) for w in run.windows], [(680, 420)], msg)
            self.assertTrue(run.before_stop, "the late server was still there (running or unreaped)\n" + msg)
            self.assertNotIn('"port":9', run.stderr, msg)
            self.assertEqual(run.leftovers, [], msg)


if __name__ == "__main__":
    harness.main()
